// Drawing on an image surface: pie slices, rectangles, aligned text, the
// viewport origin and graphics objects, checked by pixels.
#include "platform/draw.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Draws through DeviceContext on small in-memory images and checks the resulting pixels, metrics
// and handles. The drawing cases share one route: WhiteSurface makes a white image, a context in
// an inner scope draws on it, and once that context has ended PixelAt or InkBox reads the image
// back. InkBox counts whatever is not white, so cases where white itself matters paint red or set
// a green background first. A surface is declared before the contexts that use it, and a created
// brush is selected out before it is deleted.
constexpr Colour kRed = Rgb(255, 0, 0);
constexpr Colour kGreen = Rgb(0, 255, 0);
constexpr Colour kBlue = Rgb(0, 0, 255);

// Lets unique_ptr release a surface through Cairo, so a failed ASSERT that leaves the test early
// still frees it.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

Surface WhiteSurface(int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  DeviceContext dc(surface.get());
  // A new Cairo image starts zeroed, which is black in RGB24; without this fill InkBox would
  // report the whole surface as ink.
  dc.FillDeviceRect(0, 0, width, height, COLOUR_WHITE);
  return surface;
}

Colour PixelAt(cairo_surface_t* surface, int x, int y) {
  // Cairo may hold drawing back, so it must be flushed before the pixel memory is read directly.
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  uint32_t pixel;
  // Rows are stride bytes apart, which can exceed width * 4, and an RGB24 pixel takes four bytes.
  // Copying with memcpy avoids reading the byte buffer through a uint32_t pointer.
  std::memcpy(&pixel, data + y * stride + x * 4, 4);
  // Cairo keeps red in bits 16 to 23 and blue in the low byte, the reverse of Colour, so the
  // channels are taken apart and repacked: 0x00FF0000 becomes kRed, 0x000000FF.
  return Rgb((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

// The box of pixels that are not white, as left, top, right, bottom
// (right and bottom exclusive); all INT_MIN when there are none.
struct Box {
  // The extremes are starting values for min and max: the first ink pixel replaces all four. If
  // there is none, right stays INT_MIN, which is what the empty-drawing tests look for.
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
};
Box InkBox(cairo_surface_t* surface) {
  Box box;
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (PixelAt(surface, x, y) == COLOUR_WHITE) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      // The + 1 makes the edge exclusive: a single ink pixel at x = 10 gives left 10 and right 11,
      // a width of 1.
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

// A red pie in the square -40..40 around the centre of a 100 x 100 surface.
struct PieCase {
  const char* name;
  int xStart, yStart, xEnd, yEnd;
  // Which of the four quadrants (top-right, bottom-right, bottom-left,
  // top-left), probed halfway out along their diagonals, are red.
  bool topRight, bottomRight, bottomLeft, topLeft;
};

TEST(DrawPie, CoversCounterclockwiseFromStartToEnd) {
  // Screen y grows downwards, so (0, -40) is straight up. In the first row the arc goes from the
  // right (40, 0) counterclockwise to the top and covers the top right quarter. In the
  // three-quarter row it starts at the top and passes left and bottom before it reaches the right,
  // leaving only the top right empty.
  const PieCase cases[] = {
      {"top right quarter", 40, 0, 0, -40, true, false, false, false},
      {"bottom right quarter", 0, 40, 40, 0, false, true, false, false},
      {"bottom left quarter", -40, 0, 0, 40, false, false, true, false},
      {"top left quarter", 0, -40, -40, 0, false, false, false, true},
      {"right half", 0, 40, 0, -40, true, true, false, false},
      {"three quarters, the long way round", 0, -40, 40, 0, false, true, true, true},
      {"points far outside the ellipse", 1000, 0, 0, -1000, true, false, false, false},
      {"points near the centre", 1, 0, 0, -1, true, false, false, false},
      {"same point: the whole ellipse", 0, -40, 0, -40, true, true, true, true},
      {"same direction, other distance: the whole ellipse", 0, -40, 0, -7, true, true, true, true},
  };
  for (const PieCase& row : cases) {
    SCOPED_TRACE(row.name);
    Surface surface = WhiteSurface(100, 100);
    {
      DeviceContext dc(surface.get());
      // The origin puts the pie's centre at pixel (50, 50), so its box from -40 to 40 covers
      // pixels 10 to 89.
      dc.SetViewportOrg(50, 50);
      GdiObject brush = CreateSolidBrush(kRed);
      GdiObject previous = dc.SelectObject(brush);
      EXPECT_TRUE(dc.Pie(-40, -40, 40, 40, row.xStart, row.yStart, row.xEnd, row.yEnd));
      // The brush has to leave the context before it is deleted, since selected objects must stay
      // alive.
      dc.SelectObject(previous);
      EXPECT_TRUE(DeleteObject(brush));
    }
    // Takes offsets from the centre and asks for pure red, so an outline pixel or a blended colour
    // counts as not red.
    auto red = [&](int dx, int dy) { return PixelAt(surface.get(), 50 + dx, 50 + dy) == kRed; };
    // Each probe is 17 pixels from both axes and about 24 from the centre, well clear of the radii
    // on the axes and of the rim at 40.
    EXPECT_EQ(red(17, -17), row.topRight);
    EXPECT_EQ(red(17, 17), row.bottomRight);
    EXPECT_EQ(red(-17, 17), row.bottomLeft);
    EXPECT_EQ(red(-17, -17), row.topLeft);
    // Nothing outside the box.
    Box ink = InkBox(surface.get());
    // Right and bottom are exclusive in both the box and InkBox, so a pie reaching its last pixel,
    // 89, gives exactly 90.
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.right, 90);
    EXPECT_LE(ink.bottom, 90);
  }
}

TEST(DrawPie, OutlineLiesJustInsideTheBox) {
  Surface surface = WhiteSurface(100, 100);
  {
    DeviceContext dc(surface.get());
    dc.SetViewportOrg(50, 50);
    GdiObject brush = CreateSolidBrush(kBlue);
    dc.SelectObject(brush);
    // Start and end lie in the same direction, so the whole ellipse is drawn and its rim can be
    // checked on all four sides.
    dc.Pie(-40, -40, 40, 40, 0, -40, 0, -40);
    dc.SelectObject(GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
  }
  // The rim touches the box on all four sides and goes no further.
  Box ink = InkBox(surface.get());
  EXPECT_EQ(ink.left, 10);
  EXPECT_EQ(ink.top, 10);
  EXPECT_EQ(ink.right, 90);
  EXPECT_EQ(ink.bottom, 90);
  EXPECT_EQ(PixelAt(surface.get(), 50, 10), COLOUR_BLACK);
  EXPECT_EQ(PixelAt(surface.get(), 10, 50), COLOUR_BLACK);
  EXPECT_EQ(PixelAt(surface.get(), 50, 12), kBlue);
  // Corners of the box are outside the ellipse.
  EXPECT_EQ(PixelAt(surface.get(), 12, 12), COLOUR_WHITE);
}

TEST(DrawPie, CornersInEitherOrderGiveTheSameEllipse) {
  Surface normal = WhiteSurface(100, 100);
  Surface flipped = WhiteSurface(100, 100);
  // Iterating over addresses lets the body tell by comparison which surface it is drawing on.
  for (auto* target : {&normal, &flipped}) {
    DeviceContext dc(target->get());
    dc.SetViewportOrg(50, 50);
    GdiObject brush = CreateSolidBrush(kRed);
    dc.SelectObject(brush);
    // Only top and bottom are swapped in the second call; the start and end points stay the same,
    // so the slice must too.
    if (target == &normal)
      dc.Pie(-30, -30, 30, 30, 30, 0, 0, -30);
    else
      dc.Pie(-30, 30, 30, -30, 30, 0, 0, -30);
    dc.SelectObject(GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
  }
  // Compares outline and fill alike at every pixel. ASSERT stops at the first difference instead
  // of reporting up to 10,000 of them.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(PixelAt(normal.get(), x, y), PixelAt(flipped.get(), x, y)) << x << "," << y;
}

TEST(DrawPie, EmptyBoxDrawsNothing) {
  struct Row {
    const char* name;
    int left, top, right, bottom;
  };
  const Row rows[] = {
      {"no width", 0, -10, 0, 10},
      {"no height", -10, 0, 10, 0},
      {"a point", 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Surface surface = WhiteSurface(40, 40);
    {
      DeviceContext dc(surface.get());
      dc.SetViewportOrg(20, 20);
      // Equal start and end points would draw a whole ellipse in a box with some area, so a blank
      // result comes from the empty box. The call still returns true.
      EXPECT_TRUE(dc.Pie(row.left, row.top, row.right, row.bottom, 0, -5, 0, -5));
    }
    // InkBox raises right from INT_MIN at the first non-white pixel, so this value means the
    // surface is untouched.
    EXPECT_EQ(InkBox(surface.get()).right, INT_MIN);
  }
}

TEST(DrawRectangle, FillsInsideAndOutlinesTheEdgeExcludingRightAndBottom) {
  Surface surface = WhiteSurface(40, 40);
  {
    DeviceContext dc(surface.get());
    GdiObject brush = CreateSolidBrush(kGreen);
    dc.SelectObject(brush);
    // Put in order, the box is 10,5 to 30,25 and covers pixels 10 to 29 across and 5 to 24 down.
    dc.Rectangle(30, 25, 10, 5);  // corners in the other order
    dc.SelectObject(GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
  }
  EXPECT_EQ(PixelAt(surface.get(), 10, 5), COLOUR_BLACK);
  EXPECT_EQ(PixelAt(surface.get(), 29, 24), COLOUR_BLACK);
  EXPECT_EQ(PixelAt(surface.get(), 29, 10), COLOUR_BLACK);
  // With an outline one pixel wide, (11, 6) and (28, 23) are the first and last pixels of the
  // fill.
  EXPECT_EQ(PixelAt(surface.get(), 11, 6), kGreen);
  EXPECT_EQ(PixelAt(surface.get(), 28, 23), kGreen);
  // This pixel and (9, 4) touch the box diagonally from outside, which catches an edge drawn one
  // pixel too far.
  EXPECT_EQ(PixelAt(surface.get(), 30, 25), COLOUR_WHITE);
  EXPECT_EQ(PixelAt(surface.get(), 9, 4), COLOUR_WHITE);
  Box ink = InkBox(surface.get());
  EXPECT_EQ(ink.left, 10);
  EXPECT_EQ(ink.top, 5);
  EXPECT_EQ(ink.right, 30);
  EXPECT_EQ(ink.bottom, 25);
}

TEST(DrawRectangle, DefaultBrushIsWhiteAndPenBlack) {
  Surface surface = WhiteSurface(30, 30);
  {
    DeviceContext dc(surface.get());
    // On the white surface a white fill would look the same as no fill; red tells them apart.
    dc.FillDeviceRect(0, 0, 30, 30, kRed);
    dc.Rectangle(5, 5, 25, 25);
  }
  EXPECT_EQ(PixelAt(surface.get(), 5, 5), COLOUR_BLACK);
  EXPECT_EQ(PixelAt(surface.get(), 15, 15), COLOUR_WHITE);
  EXPECT_EQ(PixelAt(surface.get(), 2, 2), kRed);
}

TEST(DrawViewport, OriginShiftsLogicalCoordinates) {
  Surface surface = WhiteSurface(60, 60);
  {
    DeviceContext dc(surface.get());
    Point previous = dc.SetViewportOrg(30, 40);
    EXPECT_EQ(previous.x, 0);
    EXPECT_EQ(previous.y, 0);
    // Adding the origin (30, 40) moves the box to 20,30 up to 30,40 in device pixels, the edges
    // expected below.
    dc.Rectangle(-10, -10, 0, 0);
    EXPECT_EQ(dc.GetViewportOrg().x, 30);
  }
  Box ink = InkBox(surface.get());
  EXPECT_EQ(ink.left, 20);
  EXPECT_EQ(ink.top, 30);
  EXPECT_EQ(ink.right, 30);
  EXPECT_EQ(ink.bottom, 40);
}

// Text cells are found by their opaque background, which the test paints
// green so that the whole cell shows.
TEST(DrawText, AlignmentFlagsPlaceTheCellAroundThePoint) {
  struct Row {
    const char* name;
    uint16_t flags;
    // Where the point lies on the cell: 0 the left/top edge, 1 the centre,
    // 2 the right/bottom edge.
    int horizontal, vertical;
  };
  const Row rows[] = {
      {"0: left, top", TA_LEFT | TA_TOP, 0, 0},
      {"2: right, top", TA_RIGHT | TA_TOP, 2, 0},
      {"6: centre, top", TA_CENTER | TA_TOP, 1, 0},
      {"8: left, bottom", TA_LEFT | TA_BOTTOM, 0, 2},
      {"10: right, bottom", TA_RIGHT | TA_BOTTOM, 2, 2},
      {"14: centre, bottom", TA_CENTER | TA_BOTTOM, 1, 2},
  };
  const char text[] = " 25.0%";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Surface surface = WhiteSurface(200, 100);
    TextSize size;
    {
      DeviceContext dc(surface.get());
      dc.SelectObject(GetStockObject(ANSI_VAR_FONT));
      dc.SetViewportOrg(100, 50);
      // InkBox would miss a white background, so the cell is measured by its green box.
      dc.SetBkColor(kGreen);
      dc.SetTextAlign(row.flags);
      size = dc.GetTextExtent(text, 6);
      EXPECT_TRUE(dc.TextOut(0, 0, text, 6));
    }
    Box ink = InkBox(surface.get());
    // ASSERT ends the test if the text has no plausible width.
    ASSERT_GT(size.width, 10);
    EXPECT_EQ(ink.right - ink.left, size.width);
    EXPECT_EQ(ink.bottom - ink.top, size.height);
    switch (row.horizontal) {
      case 0: EXPECT_EQ(ink.left, 100); break;
      // An odd width cannot be centred exactly: 41 pixels around x = 100 run from 79 to 120 or
      // from 80 to 121, so the edges add up to 199 or 201 instead of 200.
      case 1: EXPECT_LE(std::abs((ink.left + ink.right) - 200), 1); break;
      case 2: EXPECT_EQ(ink.right, 100); break;
    }
    // The rows use only 0 and 2 for the vertical place, so the other branch stands for the bottom
    // edge. That edge is exclusive: the cell's last row is 49, just above the point.
    if (row.vertical == 0) {
      EXPECT_EQ(ink.top, 50);
    } else {
      EXPECT_EQ(ink.bottom, 50);
    }
    // Black glyphs inside the cell.
    bool glyph = false;
    // Testing glyph in both loop conditions ends the search at the first pixel that is not
    // background.
    for (int y = ink.top; y < ink.bottom && !glyph; ++y)
      for (int x = ink.left; x < ink.right && !glyph; ++x)
        glyph = PixelAt(surface.get(), x, y) != kGreen;
    EXPECT_TRUE(glyph);
  }
}

TEST(DrawText, DefaultBackgroundIsOpaqueWhiteAndTextBlack) {
  Surface surface = WhiteSurface(100, 40);
  {
    DeviceContext dc(surface.get());
    // Red beneath the text shows whether the background box really covers the whole cell.
    dc.FillDeviceRect(0, 0, 100, 40, kRed);
    dc.TextOut(5, 5, "Pears", 5);
  }
  // The context above selected no font, so its text is in SYSTEM_FONT, and the cell is measured
  // with that same handle.
  TextMetrics metrics = FontMetrics(GetStockObject(SYSTEM_FONT));
  int width = TextWidth(GetStockObject(SYSTEM_FONT), "Pears");
  int white = 0, black = 0;
  for (int y = 5; y < 5 + metrics.height; ++y) {
    for (int x = 5; x < 5 + width; ++x) {
      Colour c = PixelAt(surface.get(), x, y);
      EXPECT_NE(c, kRed) << x << "," << y;
      // Each comparison adds 0 or 1. Blended edge pixels count as neither, so the checks below
      // need at least one pure pixel of each colour.
      white += c == COLOUR_WHITE;
      black += c == COLOUR_BLACK;
    }
  }
  EXPECT_GT(white, 0);
  EXPECT_GT(black, 0);
  // The first column past the text is still red: the box ends at the text's measured width.
  EXPECT_EQ(PixelAt(surface.get(), 5 + width, 5), kRed);
}

TEST(DrawFonts, MetricsAreConsistentAndTheStockFontIsSmaller) {
  TextMetrics system = FontMetrics(GetStockObject(SYSTEM_FONT));
  TextMetrics ansi = FontMetrics(GetStockObject(ANSI_VAR_FONT));
  for (const TextMetrics* m : {&system, &ansi}) {
    EXPECT_EQ(m->height, m->ascent + m->descent);
    EXPECT_GT(m->aveCharWidth, 3);
    EXPECT_GE(m->maxCharWidth, m->aveCharWidth);
    EXPECT_GE(m->externalLeading, 0);
  }
  EXPECT_LT(ansi.height, system.height);
  EXPECT_LE(ansi.aveCharWidth, system.aveCharWidth);
  // A variable-pitch font: "i" is narrower than "W".
  GdiObject font = GetStockObject(ANSI_VAR_FONT);
  EXPECT_LT(TextWidth(font, "i"), TextWidth(font, "W"));
  EXPECT_EQ(TextWidth(font, ""), 0);
  // Equality requires that letter widths simply add up, with no kerning between the pair and no
  // different rounding of the total.
  EXPECT_EQ(TextWidth(font, "iW"), TextWidth(font, "i") + TextWidth(font, "W"));
  // ANSI bytes above 0x7F are characters of their own, not UTF-8 pieces:
  // "é" (0xE9) has the width of one letter.
  EXPECT_GT(TextWidth(font, "\xE9"), 0);
  EXPECT_LT(TextWidth(font, "\xE9"), TextWidth(font, "WW"));
}

TEST(DrawObjects, SelectReturnsThePreviousOfTheSameKind) {
  Surface surface = WhiteSurface(4, 4);
  DeviceContext dc(surface.get());
  GdiObject brush = CreateSolidBrush(kRed);
  EXPECT_NE(brush, GDI_NO_OBJECT);
  // A new context starts with WHITE_BRUSH, so that is what the first brush replaces.
  EXPECT_EQ(dc.SelectObject(brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(dc.SelectObject(GetStockObject(ANSI_VAR_FONT)), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(dc.SelectObject(GetStockObject(NULL_PEN)), GetStockObject(BLACK_PEN));
  // The font and pen selected in between leave the brush slot alone, so the created brush comes
  // back here. This also frees it for the deletion below.
  EXPECT_EQ(dc.SelectObject(GetStockObject(WHITE_BRUSH)), brush);
  EXPECT_EQ(dc.SelectObject(0xDEAD), GDI_NO_OBJECT);
  EXPECT_TRUE(DeleteObject(brush));
  // The first deletion ended the handle, so a second one must report false.
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_NE(GetStockObject(WHITE_BRUSH), GDI_NO_OBJECT);
  EXPECT_EQ(GetStockObject(99), GDI_NO_OBJECT);
}

TEST(DrawObjects, NullPenAndBrushDrawNothing) {
  Surface surface = WhiteSurface(30, 30);
  {
    DeviceContext dc(surface.get());
    dc.SelectObject(GetStockObject(NULL_PEN));
    dc.SelectObject(GetStockObject(NULL_BRUSH));
    dc.Rectangle(2, 2, 28, 28);
    // Both points equal the box's corner (0, 0 from a centre at 15, 15), so the rays agree and the
    // whole ellipse is asked for; with the null objects it must still leave no mark.
    dc.Pie(2, 2, 28, 28, 0, 0, 0, 0);
  }
  EXPECT_EQ(InkBox(surface.get()).right, INT_MIN);
}

}  // namespace
}  // namespace platform
