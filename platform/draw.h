// Drawing: display contexts over a Cairo image surface, with the graphics
// calls the programs make (stock and solid brushes, the default pen, fonts
// and their metrics, rectangles, pie slices, aligned text, the viewport
// origin). Both backends draw through this code: a window's client area is
// an image surface, and the desktop backend only puts that image on screen.
//
// Coordinates are logical units; the device (pixel) position of a point is
// the point plus the viewport origin. Pixels are addressed by their top-left
// corner, and a figure's bounding box covers its left and top edges but not
// its right and bottom ones (a box from 0,0 to 10,10 covers pixels 0 to 9).
// Texts are Windows ANSI bytes; they become UTF-8 only where they are handed
// to Cairo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace platform {

// A colour as the programs give it: red in the low byte, then green, blue.
using Colour = uint32_t;
constexpr Colour Rgb(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<Colour>(red) | (static_cast<Colour>(green) << 8) |
         (static_cast<Colour>(blue) << 16);
}
constexpr uint8_t RedOf(Colour colour) { return colour & 0xFF; }
constexpr uint8_t GreenOf(Colour colour) { return (colour >> 8) & 0xFF; }
constexpr uint8_t BlueOf(Colour colour) { return (colour >> 16) & 0xFF; }

constexpr Colour COLOUR_BLACK = Rgb(0, 0, 0);
constexpr Colour COLOUR_WHITE = Rgb(255, 255, 255);
// The system colour that window backgrounds and text backgrounds default to.
constexpr Colour COLOUR_WINDOW = COLOUR_WHITE;
constexpr Colour COLOUR_WINDOW_TEXT = COLOUR_BLACK;

// Text alignment flags (SetTextAlign). Horizontal and vertical parts combine.
constexpr uint16_t TA_LEFT = 0;
constexpr uint16_t TA_RIGHT = 2;
constexpr uint16_t TA_CENTER = 6;
constexpr uint16_t TA_TOP = 0;
constexpr uint16_t TA_BOTTOM = 8;
constexpr uint16_t TA_BASELINE = 24;
constexpr uint16_t TA_HORIZONTAL_MASK = 6;
constexpr uint16_t TA_VERTICAL_MASK = 24;

// Graphics objects (brushes, pens, fonts) are named by handle. 0 names none.
using GdiObject = uint32_t;
constexpr GdiObject GDI_NO_OBJECT = 0;

// Stock objects, by their platform numbers.
enum StockObject : int {
  WHITE_BRUSH = 0,
  LTGRAY_BRUSH = 1,
  GRAY_BRUSH = 2,
  DKGRAY_BRUSH = 3,
  BLACK_BRUSH = 4,
  NULL_BRUSH = 5,
  WHITE_PEN = 6,
  BLACK_PEN = 7,
  NULL_PEN = 8,
  ANSI_VAR_FONT = 12,
  SYSTEM_FONT = 13,
};

// The handle of a stock object; GDI_NO_OBJECT for a number that names none.
// Stock objects are never deleted.
GdiObject GetStockObject(int which);

// A new solid brush of `colour`. The caller deletes it with DeleteObject
// once it is no longer selected into any context.
GdiObject CreateSolidBrush(Colour colour);

// Deletes a brush made by CreateSolidBrush. True when it was deleted; false
// for a stock object (which stays valid) or a handle that names nothing.
bool DeleteObject(GdiObject object);

// The colour of a brush; false (leaving `colour` alone) for a handle that is
// no brush, or the hollow NULL_BRUSH.
bool BrushColour(GdiObject brush, Colour* colour);

struct TextMetrics {
  int16_t height = 0;            // ascent + descent: the height of one text cell
  int16_t ascent = 0;            // from the top of the cell to the baseline
  int16_t descent = 0;           // from the baseline to the bottom of the cell
  int16_t internalLeading = 0;   // room for accents inside the cell
  int16_t externalLeading = 0;   // space the font advises between lines
  int16_t aveCharWidth = 0;      // mean advance of the letters a to z, rounded
  int16_t maxCharWidth = 0;      // widest advance of the printable ANSI characters
};

// The metrics of a font handle (SYSTEM_FONT or ANSI_VAR_FONT). A handle that
// is no font gives the metrics of SYSTEM_FONT.
TextMetrics FontMetrics(GdiObject font);

// The width in pixels of `text` (ANSI bytes) written in `font`.
int TextWidth(GdiObject font, std::string_view text);

struct Point {
  int x = 0;
  int y = 0;
};

struct TextSize {
  int width = 0;
  int height = 0;
};

// One drawing session on an image surface. Starts with the platform's
// defaults: WHITE_BRUSH, BLACK_PEN, SYSTEM_FONT, black text on an opaque
// white background, alignment TA_LEFT | TA_TOP, viewport origin 0,0.
// Objects selected into it must stay alive until they are selected out or
// the context ends.
class DeviceContext {
 public:
  // `surface` must be an image surface that outlives the context.
  explicit DeviceContext(cairo_surface_t* surface);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  // Selects a brush, pen or font; returns the one of the same kind it
  // replaces, or GDI_NO_OBJECT (and changes nothing) for a handle that names
  // no object.
  GdiObject SelectObject(GdiObject object);

  // The selected font's metrics, and the size of `length` bytes of `text`
  // in it.
  TextMetrics GetTextMetrics() const;
  TextSize GetTextExtent(const char* text, int length) const;

  // Sets the alignment for TextOut; returns the previous flags.
  uint16_t SetTextAlign(uint16_t flags);
  uint16_t GetTextAlign() const { return textAlign_; }
  // Colours of text and of the opaque box behind it; each returns the
  // previous colour.
  Colour SetTextColor(Colour colour);
  Colour SetBkColor(Colour colour);

  // Moves the viewport origin; returns the previous one.
  Point SetViewportOrg(int x, int y);
  Point GetViewportOrg() const { return origin_; }

  // Fills the box with the selected brush and outlines it with the selected
  // pen, one pixel wide, just inside the box. Corners in either order.
  bool Rectangle(int left, int top, int right, int bottom);

  // A pie slice of the ellipse that fills the box (corners in either
  // order): the arc runs counterclockwise on the screen from where the ray
  // from the centre through (xStart, yStart) meets the ellipse to where the
  // ray through (xEnd, yEnd) meets it, and the two radii close it. When both
  // rays have the same direction the whole ellipse is drawn, with one
  // radius. Filled with the brush, outlined with the pen. A box of no width
  // or no height draws nothing.
  bool Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);

  // Writes `length` bytes of `text` (ANSI) in the selected font with its
  // cell over an opaque box of the background colour, placed by the
  // alignment flags relative to (x, y): left, right or centre; top, bottom
  // or baseline.
  bool TextOut(int x, int y, const char* text, int length);

  // Fills a box (device pixels, no origin) with a colour; used to erase
  // backgrounds.
  void FillDeviceRect(int left, int top, int right, int bottom, Colour colour);

 private:
  void SetSource(Colour colour);

  cairo_t* cairo_ = nullptr;
  // The selected objects, and what drawing needs of them, taken when they
  // were selected.
  GdiObject brush_;
  GdiObject pen_;
  GdiObject font_;
  Colour brushColour_ = COLOUR_WHITE;
  bool brushHollow_ = false;
  Colour penColour_ = COLOUR_BLACK;
  bool penHollow_ = false;
  uint16_t textAlign_ = TA_LEFT | TA_TOP;
  Colour textColour_ = COLOUR_WINDOW_TEXT;
  Colour backgroundColour_ = COLOUR_WINDOW;
  Point origin_;
};

}  // namespace platform
