// wedgix end to end, headless: charts sent through the host end and checked
// in the PNG snapshots of the window's paints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include <string>
#include <vector>

#include "tests/piedemo/chart_session.h"
#include "tests/support/command_run.h"

namespace chart_test {
namespace {

// A test takes a ChartSession for its directories and files, starts the program, sends a file name
// and a title, waits for a numbered snapshot and measures the pixels. The numbers count paints
// from the start: 1 is the empty window, 2 the first chart, 3 the second, so the number a test
// waits for depends on what it sent before. ExpectFruitChart holds the checks for the chart that
// several tests draw. The QhostChart tests never start the session: they run qhost in a shell, let
// it drive wedgix, and use the session for its paths and its snapshot count.
constexpr int kExitMs = 10000;
// The values add up to 100, so each one is also its slice's percentage. The last line needs its
// line feed too, since a line without one is not drawn.
const char kFruit[] = "Apples,30\nPears,10\nPlums,60\n";

// Checks a three-slice fruit chart: blue 30 %, dark red 10 %, yellow 60 %,
// clockwise from the top, with a legend on the right listing the three.
void ExpectFruitChart(const Image& image) {
  // An ASSERT here leaves only this helper; the test that called it goes on with its next
  // statement.
  ASSERT_TRUE(image.ok());
  // Gives 414 for an image 552 wide. The layout with a legend is searched with three quarters of
  // the width, the one without a legend with the whole width.
  Pie pie = FindPie(image, image.width() * 3 / 4);
  ASSERT_TRUE(pie.found);
  // 30 % of 360 degrees is 108, 10 % is 36 and 60 % is 216, which gives the borders 108 and 144.
  // Sampling in the middle of a slice stays clear of the black radii.
  EXPECT_EQ(ColourName(ColourAtAngle(image, pie, 54)), "blue");       // middle of 0..108
  EXPECT_EQ(ColourName(ColourAtAngle(image, pie, 126)), "dark red");  // middle of 108..144
  EXPECT_EQ(ColourName(ColourAtAngle(image, pie, 252)), "yellow");    // middle of 144..360
  // A colour that is absent from the map reads as 0 through operator[], so a missing slice fails
  // the comparison. The tolerance of 0.02 is 7.2 degrees of the circle.
  std::map<Colour, double> shares = AngleShares(image, pie);
  EXPECT_NEAR(shares[kBlue], 0.30, 0.02);
  EXPECT_NEAR(shares[kDarkRed], 0.10, 0.02);
  EXPECT_NEAR(shares[kYellow], 0.60, 0.02);
  // The search for the legend starts just right of the pie's rim, because the swatches have the
  // same colours as the slices.
  int column = SwatchColumn(image, static_cast<int>(pie.cx + pie.r + 1));
  ASSERT_GT(column, 0);
  std::vector<Colour> swatches = SwatchesDown(image, column);
  // Must stay fatal: the three lines after it index the vector without a check of their own.
  ASSERT_EQ(swatches.size(), 3u);
  EXPECT_EQ(swatches[0], kBlue);
  EXPECT_EQ(swatches[1], kDarkRed);
  EXPECT_EQ(swatches[2], kYellow);
}

// Dark pixels (text) near where a slice's percentage belongs.
int TextPixelsNear(const Image& image, const Pie& pie, double degrees) {
  // Angles run clockwise from the top, so x takes the sine and y the negated cosine, as y grows
  // downwards in the image. For 90 degrees the point is 12 pixels right of the rim, level with the
  // centre.
  double angle = degrees * M_PI / 180;
  int x = static_cast<int>(pie.cx + (pie.r + 12) * std::sin(angle));
  int y = static_cast<int>(pie.cy - (pie.r + 8) * std::cos(angle));
  int dark = 0;
  // The box is 91 pixels wide and 51 high around that point, so the text need not sit exactly on
  // it.
  for (int dy = -25; dy <= 25; ++dy)
    for (int dx = -45; dx <= 45; ++dx) {
      Colour c = image.At(x + dx, y + dy);
      // All three channels must be below 100. A pixel with one strong channel, such as pure blue,
      // is not counted as text.
      if (((c >> 16) & 0xFF) < 100 && ((c >> 8) & 0xFF) < 100 && (c & 0xFF) < 100) ++dark;
    }
  return dark;
}

TEST(WedgixHeadless, DrawsTheFruitChartClockwiseFromTheTop) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  std::string file = session.WriteFile("fruit.txt", kFruit);
  ASSERT_TRUE(session.SendChart(file, "Fruit"));
  // Snapshot 1 is the empty window painted before any chart, so the first chart is in snapshot 2.
  Image image = session.WaitForSnapshot(2);
  ExpectFruitChart(image);
  // The client area of the 560 x 250 window.
  EXPECT_EQ(image.width(), 552);
  EXPECT_EQ(image.height(), 223);
  Pie pie = FindPie(image, image.width() * 3 / 4);
  // The same middles as in ExpectFruitChart: each of the three slices needs its own percentage
  // beside it.
  for (double middle : {54.0, 126.0, 252.0}) EXPECT_GT(TextPixelsNear(image, pie, middle), 20) << middle;
  ASSERT_TRUE(session.SendEnd());
  EXPECT_EQ(session.host().WaitExit(kExitMs), std::optional<int>(0));
  // Read after the exit, when the program can print nothing more, so an empty string covers the
  // whole run.
  EXPECT_EQ(session.host().Stderr(), "");
}

TEST(WedgixHeadless, BeforeAnyChartTheWindowIsEmpty) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  // No chart has been sent yet; this paint comes from the start alone.
  Image image = session.WaitForSnapshot(1);
  ASSERT_TRUE(image.ok());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ASSERT_FALSE(IsSliceColour(image.At(x, y))) << x << "," << y;
  session.SendEnd();
  // Checks only that the program ended in time, whatever its code; the tests that care about the
  // code compare with 0.
  EXPECT_TRUE(session.host().WaitExit(kExitMs));
}

TEST(WedgixHeadless, DropsZeroLinesAndIgnoresAnUnfinishedLastLine) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  // With Cherries dropped and Last ignored, 30 + 10 + 60 = 100 remains and the picture equals that
  // of kFruit. If Last counted, the total would be 600 and Plums would shrink from 60 % to 10 %.
  // The lines end in CR LF here, while kFruit uses line feeds alone.
  std::string file = session.WriteFile("fruit.txt", "Apples,30\r\nCherries,0\r\nPears,10\r\nPlums,60\r\nLast,500");
  ASSERT_TRUE(session.SendChart(file, "Fruit"));
  ExpectFruitChart(session.WaitForSnapshot(2));
  session.SendEnd();
  EXPECT_TRUE(session.host().WaitExit(kExitMs));
}

TEST(WedgixHeadless, SixItemsUseFourColours) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  std::string file = session.WriteFile("six.txt", "A,1\nB,1\nC,1\nD,1\nE,1\nF,1\n");
  ASSERT_TRUE(session.SendChart(file, "Six"));
  Image image = session.WaitForSnapshot(2);
  ASSERT_TRUE(image.ok());
  Pie pie = FindPie(image, image.width() * 3 / 4);
  ASSERT_TRUE(pie.found);
  // The four colours repeat from the fifth item on: item i has colour i % 4, so E is blue again
  // and F dark red.
  const Colour expected[] = {kBlue, kDarkRed, kYellow, kNavy, kBlue, kDarkRed};
  // Six equal values give slices of 60 degrees, with middles at 30, 90, 150, 210, 270 and 330.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ColourName(ColourAtAngle(image, pie, 30 + 60 * i)), ColourName(expected[i])) << i;
  std::vector<Colour> swatches = SwatchesDown(image, SwatchColumn(image, static_cast<int>(pie.cx + pie.r + 1)));
  // The legend takes the same colours in the same order as the slices, one swatch for each item
  // even where a colour repeats.
  ASSERT_EQ(swatches.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ColourName(swatches[i]), ColourName(expected[i])) << i;
  session.SendEnd();
  EXPECT_TRUE(session.host().WaitExit(kExitMs));
}

TEST(WedgixHeadless, WithoutRoomForTheLegendThePieIsCentredInTheWindow) {
  struct Row {
    const char* name;
    std::string text;
  };
  // Two separate reasons to drop the legend: two rows whose labels are too wide, and ten short
  // rows that are too many for the height. Six short rows still fit, as the test with six items
  // shows.
  const Row rows[] = {
      {"labels too wide", "WWWWWWWWWWWWWWWWWWWW,1\nMMMMMMMMMMMMMMMMMMMM,3\n"},
      {"too many rows", "A,1\nB,1\nC,1\nD,1\nE,1\nF,1\nG,1\nH,1\nI,1\nJ,1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new session for each row starts the snapshot count again, so both rows wait for number 2.
    ChartSession session;
    ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
    ASSERT_TRUE(session.SendChart(session.WriteFile("chart.txt", row.text), "Narrow"));
    Image image = session.WaitForSnapshot(2);
    ASSERT_TRUE(image.ok());
    // The whole width is searched, since without a legend the pie moves to the middle and no
    // swatches can be mistaken for it.
    Pie pie = FindPie(image, image.width());
    ASSERT_TRUE(pie.found);
    // In an image of 552 x 223 the centre is expected at 276 and 111.5, give or take 2 pixels.
    EXPECT_NEAR(pie.cx, image.width() / 2.0, 2);
    EXPECT_NEAR(pie.cy, image.height() / 2.0, 2);
    // Nothing coloured outside the pie: no swatches.
    for (int y = 0; y < image.height(); ++y)
      for (int x = static_cast<int>(pie.cx + pie.r + 2); x < image.width(); ++x)
        ASSERT_FALSE(IsSliceColour(image.At(x, y))) << x << "," << y;
    session.SendEnd();
    EXPECT_TRUE(session.host().WaitExit(kExitMs));
  }
}

TEST(WedgixHeadless, ASecondRequestRepaintsWithTheNewChart) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  ASSERT_TRUE(session.SendChart(session.WriteFile("fruit.txt", kFruit), "Fruit"));
  ExpectFruitChart(session.WaitForSnapshot(2));
  // The second chart goes to the same running program. The first one's snapshot has been waited
  // for above, so the next paint is number 3.
  ASSERT_TRUE(session.SendChart(session.WriteFile("halves.txt", "Left,1\nRight,1\n"), "Halves"));
  Image image = session.WaitForSnapshot(3);
  ASSERT_TRUE(image.ok());
  Pie pie = FindPie(image, image.width() * 3 / 4);
  std::map<Colour, double> shares = AngleShares(image, pie);
  EXPECT_NEAR(shares[kBlue], 0.5, 0.02);
  EXPECT_NEAR(shares[kDarkRed], 0.5, 0.02);
  // Uses count() because operator[] would insert the colour and so make it present. Yellow
  // belonged to the third fruit slice, and two items must leave none of it.
  EXPECT_EQ(shares.count(kYellow), 0u);
  // The first item covers 0 to 180 degrees, which is the right side of the pie, so the item named
  // Left is found at 90 and Right at 270.
  EXPECT_EQ(ColourAtAngle(image, pie, 90), kBlue);
  EXPECT_EQ(ColourAtAngle(image, pie, 270), kDarkRed);
  session.SendEnd();
  EXPECT_TRUE(session.host().WaitExit(kExitMs));
}

TEST(WedgixHeadless, ValuesAddingUpToZeroShowTheLegendButNoSlices) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  // 5 and -5 cancel out, so there is no total to take shares of. Neither value is itself zero, so
  // both lines are kept and the legend must still show two swatches.
  ASSERT_TRUE(session.SendChart(session.WriteFile("zero.txt", "Gain,5\nLoss,-5\n"), "Zero"));
  Image image = session.WaitForSnapshot(2);
  ASSERT_TRUE(image.ok());
  // Left half: nothing drawn at all (no slice, no rim, no percentage).
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width() / 2; ++x) ASSERT_EQ(image.At(x, y), kWhite) << x << "," << y;
  // There is no pie to measure from, so the search for swatches starts at the middle of the image.
  std::vector<Colour> swatches = SwatchesDown(image, SwatchColumn(image, image.width() / 2));
  ASSERT_EQ(swatches.size(), 2u);
  EXPECT_TRUE(session.SendEnd());
  EXPECT_EQ(session.host().WaitExit(kExitMs), std::optional<int>(0));
}

TEST(WedgixHeadless, ALargeFileIsReadAndDrawnInFull) {
  // 3000 items and over 32767 bytes: the first item is half the total.
  std::string text = "First,2999\n";
  // Adds 2999 items of value 1. With First the total is 5998, so First covers exactly 0 to 180
  // degrees and each other slice only about 0.06 degrees.
  for (int i = 1; i < 3000; ++i) text += "Item number " + std::to_string(i) + ",1\n";
  // Guards the test's own input: the text comes to 55885 bytes, and labels shortened below the
  // limit would no longer test a large file.
  ASSERT_GT(text.size(), 32768u);
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  ASSERT_TRUE(session.SendChart(session.WriteFile("large.txt", text), "Large"));
  Image image = session.WaitForSnapshot(2);
  ASSERT_TRUE(image.ok());
  // The blue half shows the top, bottom and right of the pie; the other
  // half is mostly the black radii of thousands of thin slices.
  int top = image.height(), bottom = -1, right = -1;
  // The whole image can be scanned, because 3000 rows leave no room for a legend and its blue
  // swatches.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.At(x, y) == kBlue) top = std::min(top, y), bottom = std::max(bottom, y), right = std::max(right, x);
  ASSERT_GE(bottom, 0);
  Pie pie;
  // The bounds are inclusive pixel positions, hence the + 1. With top 10, bottom 109 and right 149
  // the radius is 50, cy is 60 and cx is 150 - 50 = 100.
  pie.r = (bottom - top + 1) / 2.0;
  pie.cy = (top + bottom + 1) / 2.0;
  pie.cx = right + 1 - pie.r;
  // All three angles lie in First's half; the next three lie in the half of the thin slices.
  for (double degrees : {20.0, 90.0, 160.0}) EXPECT_EQ(ColourName(ColourAtAngle(image, pie, degrees)), "blue") << degrees;
  for (double degrees : {200.0, 270.0, 340.0}) EXPECT_NE(ColourAtAngle(image, pie, degrees), kBlue) << degrees;
  EXPECT_TRUE(session.SendEnd());
  EXPECT_EQ(session.host().WaitExit(kExitMs), std::optional<int>(0));
}

TEST(WedgixHeadless, AnUnreadableFileShowsTheOpenMessageAndEnds) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  std::string missing = session.Dir() + "/missing.txt";
  ASSERT_TRUE(session.SendChart(missing, "Missing"));
  // No end code is sent: the program ends by itself after the message, and with code 0 although
  // the file could not be opened.
  EXPECT_EQ(session.host().WaitExit(kExitMs), std::optional<int>(0));
  std::string expected = "MessageBox [WEDGIX] File " + missing + " open error -1\n";
  // Compares the whole of stderr, so the message must appear once and with nothing around it.
  EXPECT_EQ(StderrWhenIn(session.host(), expected), expected);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. The nested #if
// keeps compilers without __has_feature from having to parse its call.
#define CHART_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHART_UNDER_ASAN 1
#endif
#endif

// The two allocation messages, with the program's address space held to a
// limit (by prlimit) that the file's blocks do not fit.
TEST(WedgixHeadless, BlocksThatCannotBeAllocatedShowTheirMessages) {
#ifdef CHART_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  struct Row {
    const char* name;
    std::string message;
    bool sparse;  // the file is 1 GiB of nothing, else 16 MiB of line feeds
  };
  // The first size is the file's 2^30 bytes plus 1. The second is 16777217 * 30, where 16777216 is
  // the number of line feeds in the file and one more is added. Changing a file size changes its
  // message.
  const Row rows[] = {
      {"the text block", "Can't allocate 1073741825 bytes", true},
      {"the chart table", "Can't allocate 503316510 bytes (16777216)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartSession session;
    std::string path = session.Dir() + "/big.txt";
    if (row.sparse) {
      std::ofstream(path).close();
      // truncate() lengthens the empty file to 1 GiB without writing the data, so the row costs
      // hardly any disk space or time.
      ASSERT_EQ(truncate(path.c_str(), 1 << 30), 0);
    } else {
      session.WriteFile("big.txt", std::string(16 << 20, '\n'));
    }
    host::ProgramHost::Options options;
    options.program = "/usr/bin/prlimit";
    // The limit is 419430400 bytes. That is below both blocks asked for, yet leaves room for the
    // 16 MiB text of the second row, which has to be read before its table can fail.
    options.arguments = {"--as=" + std::to_string(400 << 20), ChartSession::Program("wedgix")};
    // prlimit sets the limit and then replaces itself with wedgix, so the process that attaches
    // and exits is wedgix although the program started is prlimit.
    options.expectedName = "WEDGIX.EXE";
    options.environment = session.Environment();
    std::string error;
    auto host = host::ProgramHost::Start(options, &error);
    ASSERT_TRUE(host) << error;
    ASSERT_EQ(host->Attach(10000), host::AttachOutcome::Accepted);
    host::ArgClient client(*host);
    // The session's own host is not started here, so the file name and the title are sent by hand,
    // in that order.
    ASSERT_TRUE(client.SendText(0, path) && client.SendText(0, "Big"));
    EXPECT_EQ(host->WaitExit(kExitMs), std::optional<int>(0));
    std::string expected = "MessageBox [WEDGIX] " + row.message + "\n";
    EXPECT_EQ(StderrWhenIn(*host, expected), expected);
  }
#endif
}

TEST(WedgixHeadless, WithoutAChannelItSaysSoAndEnds) {
  ChartSession session;
  // Without a channel there is no attach to wait for; the exit is checked below.
  (void)session.Start(/*giveChannel=*/false);
  EXPECT_EQ(session.host().WaitExit(kExitMs), std::optional<int>(0));
  // The box has an empty title here, unlike the messages that show WEDGIX in the brackets.
  std::string expected = "MessageBox [] Unable to access QLINK. Error -1\n";
  EXPECT_EQ(StderrWhenIn(session.host(), expected), expected);
  // Not even the empty window is painted, which would have been snapshot 1.
  EXPECT_EQ(session.SnapshotCount(), 0);
}

TEST(WedgixHeadless, ASecondCopyEndsAtOnceAndShowsNothing) {
  ChartSession session;
  ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
  host::ProgramHost::Options options;
  options.program = ChartSession::Program("wedgix");
  options.expectedName = "WEDGIX.EXE";
  // The same environment as the first copy's, so that the two meet.
  options.environment = session.Environment();
  std::string error;
  auto second = host::ProgramHost::Start(options, &error);
  ASSERT_TRUE(second) << error;
  // The second copy is gone before it attaches, so the outcome is Exited, and its code is still 0.
  EXPECT_EQ(second->Attach(10000), host::AttachOutcome::Exited);
  EXPECT_EQ(second->WaitExit(kExitMs), std::optional<int>(0));
  EXPECT_EQ(second->Stderr(), "");
  // The first copy still serves.
  ASSERT_TRUE(session.SendChart(session.WriteFile("fruit.txt", kFruit), "Fruit"));
  ExpectFruitChart(session.WaitForSnapshot(2));
  session.SendEnd();
  EXPECT_TRUE(session.host().WaitExit(kExitMs));
}

TEST(WedgixHeadless, TheEndCodeOrAGoneHostEndsTheLoop) {
  struct Row {
    const char* name;
    bool closeChannel;        // else send the end code
    bool afterTitle;          // else between the file name and the title
    bool shortPacket = false;  // a 1-byte packet instead of either
  };
  // Rows with three values leave shortPacket false. Where it is true it decides alone, because it
  // is tested before closeChannel.
  const Row rows[] = {
      {"end code after a chart", false, true},
      {"end code in place of the title", false, false},
      {"host gone after a chart", true, true},
      {"a 1-byte packet after a chart", false, true, true},
      {"a 1-byte packet in place of the title", false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartSession session;
    ASSERT_EQ(session.Start(), host::AttachOutcome::Accepted);
    std::string file = session.WriteFile("fruit.txt", kFruit);
    // The client is used directly because half of the cases must stop between the file name and
    // the title, which SendChart sends as one step.
    host::ArgClient client(session.host());
    ASSERT_TRUE(client.SendText(0, file));
    if (row.afterTitle) {
      ASSERT_TRUE(client.SendText(0, "Fruit"));
      // Waits for the chart to be painted before the loop is ended; otherwise the count of 2 below
      // would depend on timing.
      ASSERT_TRUE(session.WaitForSnapshot(2).ok());
    }
    const uint8_t oneByte = 0;
    if (row.shortPacket)
      ASSERT_TRUE(session.host().SendRawPacket(&oneByte, 1));
    else if (row.closeChannel)
      session.host().CloseChannel();
    else
      ASSERT_TRUE(client.SendEnd());
    EXPECT_EQ(session.host().WaitExit(kExitMs), std::optional<int>(0));
    EXPECT_EQ(session.host().Stderr(), "");
    // Without a title no chart is drawn, so only the empty window's snapshot exists.
    EXPECT_EQ(session.SnapshotCount(), row.afterTitle ? 2 : 1);
  }
}

TEST(QhostChart, ShowsEachChartAndEndsTheExchange) {
  ChartSession session;
  std::string fruit = session.WriteFile("fruit.txt", kFruit);
  std::string halves = session.WriteFile("halves.txt", "Left,1\nRight,1\n");
  std::string command = "env LSAN_OPTIONS='" + ChartSession::LeakOptions() +
                        "' PLATFORM_BACKEND=headless XDG_RUNTIME_DIR='" + session.RuntimeDir() +
                        "' PLATFORM_SNAPSHOT_DIR='" + session.SnapshotDir() + "' '" +
                        ChartSession::Program("qhost") + "' chart --wait 0.2 '" + fruit + "' Fruit '" +
                        halves + "' Halves </dev/null";
  // std::system returns 0 only when the shell ran and the command ended with code 0.
  EXPECT_EQ(std::system(command.c_str()), 0);
  // One snapshot of the empty window and one for each of the two charts, from a single wedgix.
  EXPECT_EQ(session.SnapshotCount(), 3);
  ExpectFruitChart(Image::Load(session.SnapshotPath(2)));
  Image halvesImage = Image::Load(session.SnapshotPath(3));
  ASSERT_TRUE(halvesImage.ok());
  Pie pie = FindPie(halvesImage, halvesImage.width() * 3 / 4);
  EXPECT_EQ(ColourAtAngle(halvesImage, pie, 270), kDarkRed);
}

TEST(QhostChart, ReportsAChartWedgixCouldNotRead) {
  ChartSession session;
  std::string command = "env PLATFORM_BACKEND=headless XDG_RUNTIME_DIR='" + session.RuntimeDir() + "' '" +
                        ChartSession::Program("qhost") + "' chart --wait 1 '" + session.Dir() +
                        "/missing.txt' Missing </dev/null 2>/dev/null";
  // This is a wait status, not an exit code, so WIFEXITED has to hold before WEXITSTATUS means
  // anything.
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // A file without its title is a usage error and gives 2, where a chart that failed gives 1. The
  // shift takes the exit code out of the wait status: 512 >> 8 is 2.
  EXPECT_EQ(std::system((ChartSession::Program("qhost") + " chart onlyone 2>/dev/null").c_str()) >> 8, 2);
}

// What a command printed on standard output, and its exit status.
std::pair<std::string, int> Output(const std::string& command) {
  testsupport::CommandRun run = testsupport::RunShell(command);
  return {run.output, run.exitCode};
}

TEST(QhostChart, PngWithoutADisplayWritesOnePictureForEachChart) {
  struct Row {
    const char* name;
    std::string file;
    std::string second;
  };
  // The first picture keeps the given name and the second gets -2, so the number counts charts and
  // not snapshots.
  const Row rows[] = {
      {"a .png name takes the number before its ending", "out.png", "out-2.png"},
      {"another name takes it at the end", "pictures", "pictures-2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartSession session;
    std::string fruit = session.WriteFile("fruit.txt", kFruit);
    std::string halves = session.WriteFile("halves.txt", "Left,1\nRight,1\n");
    std::string out = session.Dir() + "/" + row.file;
    // No display, no backend chosen, no snapshot directory: --png alone.
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u PLATFORM_BACKEND -u PLATFORM_SNAPSHOT_DIR "
                          "LSAN_OPTIONS='" + ChartSession::LeakOptions() + "' TMPDIR='" + session.Dir() +
                          "' XDG_RUNTIME_DIR='" + session.RuntimeDir() + "' '" + ChartSession::Program("qhost") +
                          "' chart --png '" + out + "' '" + fruit + "' Fruit '" + halves + "' Halves </dev/null";
    auto [output, status] = Output(command);
    EXPECT_EQ(status, 0);
    std::string second = session.Dir() + "/" + row.second;
    // Standard output names the pictures one to a line in chart order, so a script can read them.
    EXPECT_EQ(output, out + "\n" + second + "\n");
    ExpectFruitChart(Image::Load(out));
    Image halvesImage = Image::Load(second);
    ASSERT_TRUE(halvesImage.ok());
    Pie pie = FindPie(halvesImage, halvesImage.width() * 3 / 4);
    std::map<Colour, double> shares = AngleShares(halvesImage, pie);
    EXPECT_NEAR(shares[kBlue], 0.5, 0.02);
    EXPECT_NEAR(shares[kDarkRed], 0.5, 0.02);
    EXPECT_EQ(ColourAtAngle(halvesImage, pie, 270), kDarkRed);
    // Nothing else is left behind: no snapshots, no temporary directory.
    std::vector<std::string> left;
    // TMPDIR pointed at this directory, so a temporary directory left behind would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(session.Dir())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("qhost-chart-", 0) == 0 || name.find(".part") != std::string::npos) left.push_back(name);
    }
    // The streamed part is evaluated only when the check fails, that is when the vector has a
    // first element.
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(session.SnapshotCount(), 0);
  }
}

TEST(QhostChart, PngStopsAtAChartWedgixCannotRead) {
  ChartSession session;
  std::string fruit = session.WriteFile("fruit.txt", kFruit);
  std::string out = session.Dir() + "/chart.png";
  std::string command = "env -u DISPLAY PLATFORM_BACKEND=headless LSAN_OPTIONS='" + ChartSession::LeakOptions() +
                        "' XDG_RUNTIME_DIR='" + session.RuntimeDir() + "' '" + ChartSession::Program("qhost") +
                        "' chart --png '" + out + "' '" + fruit + "' Fruit '" + session.Dir() +
                        "/missing.txt' Missing </dev/null 2>/dev/null";
  auto [output, status] = Output(command);
  // One failed chart makes the whole run fail, even though an earlier picture was written.
  EXPECT_EQ(status, 1);
  // The first chart's picture is written and named; the second has none,
  // and the window before any chart is never taken for it.
  EXPECT_EQ(output, out + "\n");
  ExpectFruitChart(Image::Load(out));
  // The name the second chart's picture would have had.
  EXPECT_FALSE(std::filesystem::exists(session.Dir() + "/chart-2.png"));
}

TEST(QhostChart, PngOfAMissingFirstChartWritesNothing) {
  ChartSession session;
  std::string out = session.Dir() + "/chart.png";
  std::string command = "env -u DISPLAY PLATFORM_BACKEND=headless XDG_RUNTIME_DIR='" + session.RuntimeDir() + "' '" +
                        ChartSession::Program("qhost") + "' chart --png '" + out + "' '" + session.Dir() +
                        "/missing.txt' Missing </dev/null 2>/dev/null";
  auto [output, status] = Output(command);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "");
  // The empty window is painted before the missing file is reported, but it must not end up as the
  // picture.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace chart_test
