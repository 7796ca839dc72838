// wedgix in a real GTK window on an X display (QLINK_TEST_DISPLAY), driven
// through `qhost chart`: the screen shows the headless snapshot's pixels,
// the right-click menu opens the About box, Return closes it, and the close
// button leaves the window open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef CHART_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/piedemo/chart_session.h"
#include "tests/support/command_run.h"

namespace chart_test {
namespace {

// Runs a shell command and returns its standard output.
std::string Output(const std::string& command) { return testsupport::RunShell(command).output; }

class DesktopChart {
 public:
  explicit DesktopChart(const std::string& display) : display_(display) {}
  ~DesktopChart() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Env() const {
    return "DISPLAY='" + display_ + "' GDK_SCALE=1 GDK_DPI_SCALE=1 NO_AT_BRIDGE=1 ";
  }

  // Starts `qhost chart --key FILE TITLE` with a pipe for its Enter key.
  bool Start(ChartSession& session, const std::string& file, const std::string& title) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[0], STDIN_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("GDK_SCALE", "1", 1);
      setenv("GDK_DPI_SCALE", "1", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      setenv("XDG_RUNTIME_DIR", session.RuntimeDir().c_str(), 1);
      setenv("PLATFORM_SNAPSHOT_DIR", session.SnapshotDir().c_str(), 1);
      unsetenv("PLATFORM_BACKEND");
      setenv("LSAN_OPTIONS", ChartSession::LeakOptions().c_str(), 1);
      std::string qhost = ChartSession::Program("qhost");
      execl(qhost.c_str(), "qhost", "chart", "--key", file.c_str(), title.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[0]);
    input_ = pipeFds[1];
    return pid_ > 0;
  }

  // Presses Enter for qhost: it then ends the exchange.
  void PressEnter() {
    ssize_t ignored = write(input_, "\n", 1);
    (void)ignored;
  }

  std::optional<int> Wait(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return std::nullopt;
  }

  // The X window whose name is `title`, or 0.
  unsigned long FindWindow(const std::string& title, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      std::string found = Output(Env() + "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
      if (!found.empty()) return std::stoul(found);
      usleep(50000);
    }
    return 0;
  }

  // The window's position on the screen.
  bool Position(unsigned long window, int* x, int* y) {
    std::string text = Output(Env() + "xdotool getwindowgeometry " + std::to_string(window));
    size_t at = text.find("Position: ");
    return at != std::string::npos && std::sscanf(text.c_str() + at, "Position: %d,%d", x, y) == 2;
  }

  Image Screenshot(const std::string& path) {
    std::system((Env() + "/usr/bin/import -window root 'png:" + path + "' 2>/dev/null").c_str());
    return Image::Load(path);
  }

  void Xdotool(const std::string& arguments) { std::system((Env() + "xdotool " + arguments).c_str()); }

  // What the window manager sends when the close button is pressed.
  bool SendCloseRequest(unsigned long window) {
#ifdef CHART_HAVE_X11
    Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
    XCloseDisplay(x);
    return true;
#else
    return false;
#endif
  }

 private:
  std::string display_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// The share of the snapshot's pixels that the screen shows the same at the
// window's place.
double SameShare(const Image& snapshot, const Image& screen, int left, int top) {
  long same = 0, total = 0;
  for (int y = 0; y < snapshot.height(); ++y)
    for (int x = 0; x < snapshot.width(); ++x, ++total) same += snapshot.At(x, y) == screen.At(left + x, top + y);
  return total ? static_cast<double>(same) / static_cast<double>(total) : 0;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (condition()) return true;
    usleep(50000);
  }
  return condition();
}

TEST(WedgixDesktop, ShowsTheChartInARealWindowWithItsMenuAboutBoxAndCloseButton) {
  const char* display = std::getenv("QLINK_TEST_DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no QLINK_TEST_DISPLAY";
  if (access("/usr/bin/import", X_OK) != 0 || std::system("command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "import or xdotool missing";

  ChartSession session;
  std::string file = session.WriteFile("fruit.txt", "Apples,30\nPears,10\nPlums,60\n");
  DesktopChart chart(display);
  ASSERT_TRUE(chart.Start(session, file, "Fruit salad"));

  // The window carries the title sent, at the place and size asked for.
  unsigned long window = chart.FindWindow("Fruit salad", 20000);
  ASSERT_NE(window, 0u);
  int left = 0, top = 0;
  ASSERT_TRUE(chart.Position(window, &left, &top));
  EXPECT_EQ(left, 40);
  EXPECT_EQ(top, 40);

  // The screen shows the same pixels as the paint's snapshot.
  Image snapshot = session.WaitForSnapshot(2);
  ASSERT_TRUE(snapshot.ok());
  Pie pie = FindPie(snapshot, snapshot.width() * 3 / 4);
  ASSERT_TRUE(pie.found);
  std::string shot = session.Dir() + "/screen.png";
  Image screen;
  ASSERT_TRUE(WaitUntil([&] {
    screen = chart.Screenshot(shot);
    return screen.ok() && SameShare(snapshot, screen, left, top) > 0.999;
  }, 10000)) << SameShare(snapshot, screen, left, top);
  Pie onScreen = pie;
  onScreen.cx += left;
  onScreen.cy += top;
  EXPECT_EQ(ColourName(ColourAtAngle(screen, onScreen, 54)), "blue");
  EXPECT_EQ(ColourName(ColourAtAngle(screen, onScreen, 126)), "dark red");
  EXPECT_EQ(ColourName(ColourAtAngle(screen, onScreen, 252)), "yellow");

  // Right-click, the last item of the menu (About...), and the box covers
  // part of the chart.
  std::string pid = Output(chart.Env() + "xdotool getwindowpid " + std::to_string(window));
  ASSERT_FALSE(pid.empty());
  chart.Xdotool("mousemove " + std::to_string(left + 20) + " " + std::to_string(top + 20) + " click 3");
  usleep(500000);
  chart.Xdotool("key Up Return");
  EXPECT_TRUE(WaitUntil([&] {
    screen = chart.Screenshot(shot);
    return screen.ok() && SameShare(snapshot, screen, left, top) < 0.98;
  }, 10000)) << "no About box";
  // The box is a window of the program's own.
  std::string windows = Output(chart.Env() + "xdotool search --onlyvisible --pid " + pid.substr(0, pid.find('\n')));
  EXPECT_GE(std::count(windows.begin(), windows.end(), '\n'), 2) << windows;

  // Return closes it, and the window still shows its chart.
  chart.Xdotool("key Return");
  EXPECT_TRUE(WaitUntil([&] {
    screen = chart.Screenshot(shot);
    return screen.ok() && SameShare(snapshot, screen, left, top) > 0.999;
  }, 10000)) << "the About box stayed";

  // The close button does nothing: the window stays, and still serves.
#ifdef CHART_HAVE_X11
  ASSERT_TRUE(chart.SendCloseRequest(window));
  usleep(700000);
  EXPECT_EQ(chart.FindWindow("Fruit salad", 1000), window);
#endif

  // Enter for qhost: it ends the exchange with the end code and wedgix ends.
  chart.PressEnter();
  EXPECT_EQ(chart.Wait(20000), std::optional<int>(0));
  EXPECT_EQ(chart.FindWindow("Fruit salad", 200), 0u);
}

}  // namespace
}  // namespace chart_test
