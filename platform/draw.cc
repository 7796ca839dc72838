// Display contexts, graphics objects and fonts over Cairo.
#include "platform/draw_cairo.h"
#include "platform/draw.h"
#include "platform/draw_maths.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include "platform/ansi.h"

namespace platform {
namespace {

// Implements brushes, pens, fonts and a drawing context over Cairo, with the objects named by
// integer handles. One mutex-guarded table for the whole process maps handles to objects, both
// stock and created. A DeviceContext looks up a brush or pen when it is selected and copies its
// colour, whereas a font is resolved from its handle at each use and loaded once, together with
// its metrics. Text comes in as ANSI and is converted to UTF-8 before Cairo measures or shows it.
// Rectangle, Pie and TextOut add the viewport origin themselves; FillDeviceRect expects device
// coordinates.
enum class ObjectKind { kBrush, kPen, kFont };

// One entry of the table. `colour` and `hollow` matter for brushes and pens, `font` only for
// fonts, and a `stock` entry cannot be deleted.
struct GraphicsObject {
  ObjectKind kind = ObjectKind::kBrush;
  bool stock = false;
  bool hollow = false;  // NULL_BRUSH, NULL_PEN: draws nothing
  Colour colour = COLOUR_BLACK;
  int font = 0;         // index into kFonts for a font
};

// The two fonts the platform offers: the window default (SYSTEM_FONT) and
// the stock variable-pitch ANSI font. Both are DejaVu Sans through Cairo's
// toy text interface, sized in pixels per em.
struct FontChoice {
  const char* family;
  cairo_font_weight_t weight;
  double pixelsPerEm;
};
constexpr FontChoice kFonts[] = {
    {"DejaVu Sans", CAIRO_FONT_WEIGHT_BOLD, 12.0},    // SYSTEM_FONT
    {"DejaVu Sans", CAIRO_FONT_WEIGHT_NORMAL, 11.0},  // ANSI_VAR_FONT
};
// These two must follow the order of kFonts. The system font is also what FontIndexOf falls back
// on.
constexpr int kSystemFontIndex = 0;
constexpr int kAnsiVarFontIndex = 1;

// Handles of stock objects are this base plus their stock number; created
// objects count up from kFirstCreatedHandle.
constexpr GdiObject kStockHandleBase = 0x100;
// The distance from the stock base leaves room for stock numbers below 0xFF00.
constexpr GdiObject kFirstCreatedHandle = 0x10000;

// Handles are keys and not pointers, so an unknown one is simply not found. Find copies the entry
// out under the lock, which lets the caller go on using it after another thread has deleted the
// object.
class ObjectTable {
 public:
  // Needs no lock, because it runs while the static in Objects() is being initialised, before
  // another thread can reach the table.
  ObjectTable() {
    AddStock(WHITE_BRUSH, {ObjectKind::kBrush, true, false, Rgb(255, 255, 255)});
    AddStock(LTGRAY_BRUSH, {ObjectKind::kBrush, true, false, Rgb(192, 192, 192)});
    AddStock(GRAY_BRUSH, {ObjectKind::kBrush, true, false, Rgb(128, 128, 128)});
    AddStock(DKGRAY_BRUSH, {ObjectKind::kBrush, true, false, Rgb(64, 64, 64)});
    AddStock(BLACK_BRUSH, {ObjectKind::kBrush, true, false, Rgb(0, 0, 0)});
    AddStock(NULL_BRUSH, {ObjectKind::kBrush, true, true, Rgb(0, 0, 0)});
    AddStock(WHITE_PEN, {ObjectKind::kPen, true, false, Rgb(255, 255, 255)});
    AddStock(BLACK_PEN, {ObjectKind::kPen, true, false, Rgb(0, 0, 0)});
    AddStock(NULL_PEN, {ObjectKind::kPen, true, true, Rgb(0, 0, 0)});
    AddStock(ANSI_VAR_FONT, {ObjectKind::kFont, true, false, 0, kAnsiVarFontIndex});
    AddStock(SYSTEM_FONT, {ObjectKind::kFont, true, false, 0, kSystemFontIndex});
  }

  bool Find(GdiObject handle, GraphicsObject* object) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return false;
    *object = it->second;
    return true;
  }

  GdiObject Add(const GraphicsObject& object) {
    std::lock_guard<std::mutex> guard(mutex_);
    GdiObject handle = next_++;
    // A counter that wraps to 0 starts again above the stock handles, which new objects would
    // otherwise overwrite.
    if (next_ == 0) next_ = kFirstCreatedHandle;
    objects_[handle] = object;
    return handle;
  }

  bool Remove(GdiObject handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second.stock) return false;
    objects_.erase(it);
    return true;
  }

 private:
  void AddStock(int which, const GraphicsObject& object) {
    objects_[kStockHandleBase + static_cast<GdiObject>(which)] = object;
  }

  std::mutex mutex_;
  std::unordered_map<GdiObject, GraphicsObject> objects_;
  GdiObject next_ = kFirstCreatedHandle;
};

ObjectTable& Objects() {
  static ObjectTable* table = new ObjectTable();  // lives as long as the process
  return *table;
}

// Fixed font options, so that metrics and glyphs are the same on every
// machine that has the font: hinted outlines and whole-pixel advances.
cairo_font_options_t* FixedFontOptions() {
  // The caller owns the options and must destroy them, as LoadFont does once the scaled font
  // exists.
  cairo_font_options_t* options = Cairo().cairo_font_options_create();
  Cairo().cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  Cairo().cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  Cairo().cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  Cairo().cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  return options;
}

struct LoadedFont {
  cairo_scaled_font_t* scaled = nullptr;
  TextMetrics metrics;
};

// Halves go away from zero: 5.5 becomes 6 and -5.5 becomes -6.
int RoundToInt(double value) { return static_cast<int>(Maths().lround(value)); }

LoadedFont LoadFont(const FontChoice& choice) {
  LoadedFont font;
  cairo_font_face_t* face =
      Cairo().cairo_toy_font_face_create(choice.family, CAIRO_FONT_SLANT_NORMAL, choice.weight);
  cairo_matrix_t fontMatrix;
  // The font matrix carries the size and the other matrix stays the identity, so one unit is one
  // pixel and the extents below are in pixels.
  Cairo().cairo_matrix_init_scale(&fontMatrix, choice.pixelsPerEm, choice.pixelsPerEm);
  cairo_matrix_t identity;
  Cairo().cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = FixedFontOptions();
  font.scaled = Cairo().cairo_scaled_font_create(face, &fontMatrix, &identity, options);
  // The scaled font has its own copy of the options and its own reference to the face, so both can
  // be released here.
  Cairo().cairo_font_options_destroy(options);
  Cairo().cairo_font_face_destroy(face);

  cairo_font_extents_t extents;
  Cairo().cairo_scaled_font_extents(font.scaled, &extents);
  TextMetrics& m = font.metrics;
  // Rounding both parts up makes the cell hold the font's full extents. With 12 pixels per em,
  // extents of 11.2 and 2.6 would give 12 + 3 = 15 for the height and 15 - 12 = 3 for the internal
  // leading.
  m.ascent = static_cast<int16_t>(std::ceil(extents.ascent));
  m.descent = static_cast<int16_t>(std::ceil(extents.descent));
  m.height = static_cast<int16_t>(m.ascent + m.descent);
  m.internalLeading = static_cast<int16_t>(std::max(0, m.height - RoundToInt(choice.pixelsPerEm)));
  m.externalLeading = static_cast<int16_t>(std::max(0, RoundToInt(extents.height) - m.height));

  double letters = 0;
  for (char c = 'a'; c <= 'z'; ++c) {
    char text[2] = {c, '\0'};
    cairo_text_extents_t glyph;
    Cairo().cairo_scaled_font_text_extents(font.scaled, text, &glyph);
    letters += glyph.x_advance;
  }
  m.aveCharWidth = static_cast<int16_t>(RoundToInt(letters / 26.0));
  double widest = 0;
  // Bytes 0x7F to 0x9F are skipped, so signs in that block, such as the ellipsis, do not count
  // towards the widest character.
  for (int c = 0x20; c <= 0xFF; ++c) {
    if (c > 0x7E && c < 0xA0) continue;
    std::string utf8 = AnsiToUtf8(std::string(1, static_cast<char>(c)));
    cairo_text_extents_t glyph;
    Cairo().cairo_scaled_font_text_extents(font.scaled, utf8.c_str(), &glyph);
    widest = std::max(widest, glyph.x_advance);
  }
  m.maxCharWidth = static_cast<int16_t>(RoundToInt(widest));
  return font;
}

const LoadedFont& Font(int index) {
  // Loaded once and kept for the life of the process.
  static LoadedFont* fonts[std::size(kFonts)] = {};
  static std::once_flag once[std::size(kFonts)];
  // Each font has its own flag: threads asking for the same font wait until it is fully loaded,
  // and the other font is not held up.
  std::call_once(once[index], [index] { fonts[index] = new LoadedFont(LoadFont(kFonts[index])); });
  return *fonts[index];
}

// Does not fail: an unknown handle, or one of a brush or pen, gives the system font, so measuring
// and drawing have a font to work with.
int FontIndexOf(GdiObject handle) {
  GraphicsObject object;
  if (Objects().Find(handle, &object) && object.kind == ObjectKind::kFont) return object.font;
  return kSystemFontIndex;
}

int MeasureWidth(int fontIndex, std::string_view text) {
  if (text.empty()) return 0;
  std::string utf8 = AnsiToUtf8(std::string(text));
  cairo_text_extents_t extents;
  Cairo().cairo_scaled_font_text_extents(Font(fontIndex).scaled, utf8.c_str(), &extents);
  // This is the advance and not the inked width, so spaces at the end count too.
  return RoundToInt(extents.x_advance);
}

}  // namespace

GdiObject GetStockObject(int which) {
  GraphicsObject object;
  GdiObject handle = kStockHandleBase + static_cast<GdiObject>(which);
  if (which < 0 || !Objects().Find(handle, &object)) return GDI_NO_OBJECT;
  return handle;
}

// The entry stays in the table until DeleteObject is called with its handle. The mask keeps just
// the three colour bytes.
GdiObject CreateSolidBrush(Colour colour) {
  return Objects().Add({ObjectKind::kBrush, false, false, colour & 0xFFFFFF});
}

bool DeleteObject(GdiObject object) { return Objects().Remove(object); }

// A hollow brush counts as having no colour. On false, `colour` is left as it was.
bool BrushColour(GdiObject brush, Colour* colour) {
  GraphicsObject object;
  if (!Objects().Find(brush, &object) || object.kind != ObjectKind::kBrush || object.hollow)
    return false;
  *colour = object.colour;
  return true;
}

TextMetrics FontMetrics(GdiObject font) { return Font(FontIndexOf(font)).metrics; }

int TextWidth(GdiObject font, std::string_view text) { return MeasureWidth(FontIndexOf(font), text); }

// SelectObject is not used here, so the copied colours must start as white and black to agree with
// these handles. The Cairo context takes its own reference to the surface.
DeviceContext::DeviceContext(cairo_surface_t* surface)
    : cairo_(Cairo().cairo_create(surface)),
      brush_(GetStockObject(WHITE_BRUSH)),
      pen_(GetStockObject(BLACK_PEN)),
      font_(GetStockObject(SYSTEM_FONT)) {
  // Figures are drawn without antialiasing: every pixel is of one colour.
  Cairo().cairo_set_antialias(cairo_, CAIRO_ANTIALIAS_NONE);
  Cairo().cairo_set_line_width(cairo_, 1.0);
}

DeviceContext::~DeviceContext() {
  // The flush completes pending drawing before other code reads the surface's pixels, and it has
  // to come first because the target is reached through the context.
  Cairo().cairo_surface_flush(Cairo().cairo_get_target(cairo_));
  Cairo().cairo_destroy(cairo_);
}

// The object's own kind picks the slot, and the handle it replaces is returned so that the caller
// can put it back. An unknown handle changes nothing.
GdiObject DeviceContext::SelectObject(GdiObject handle) {
  GraphicsObject object;
  if (!Objects().Find(handle, &object)) return GDI_NO_OBJECT;
  GdiObject* slot = object.kind == ObjectKind::kBrush ? &brush_
                    : object.kind == ObjectKind::kPen ? &pen_
                                                      : &font_;
  GdiObject previous = *slot;
  *slot = handle;
  // With the colour copied, drawing needs no table lookup, and a brush or pen deleted while
  // selected goes on painting as before.
  if (object.kind == ObjectKind::kBrush) {
    brushColour_ = object.colour;
    brushHollow_ = object.hollow;
  } else if (object.kind == ObjectKind::kPen) {
    penColour_ = object.colour;
    penHollow_ = object.hollow;
  }
  return previous;
}

TextMetrics DeviceContext::GetTextMetrics() const { return FontMetrics(font_); }

// `length` counts ANSI bytes, and no terminator is needed. Null or empty text has width 0 but
// still the height of the font.
TextSize DeviceContext::GetTextExtent(const char* text, int length) const {
  TextSize size;
  size.height = FontMetrics(font_).height;
  if (text != nullptr && length > 0) size.width = TextWidth(font_, std::string_view(text, static_cast<size_t>(length)));
  return size;
}

uint16_t DeviceContext::SetTextAlign(uint16_t flags) {
  uint16_t previous = textAlign_;
  textAlign_ = flags;
  return previous;
}

Colour DeviceContext::SetTextColor(Colour colour) {
  Colour previous = textColour_;
  textColour_ = colour & 0xFFFFFF;
  return previous;
}

Colour DeviceContext::SetBkColor(Colour colour) {
  Colour previous = backgroundColour_;
  backgroundColour_ = colour & 0xFFFFFF;
  return previous;
}

// The origin is only stored. Cairo's matrix does not know of it, so each drawing method has to add
// it to its coordinates.
Point DeviceContext::SetViewportOrg(int x, int y) {
  Point previous = origin_;
  origin_ = {x, y};
  return previous;
}

void DeviceContext::SetSource(Colour colour) {
  Cairo().cairo_set_source_rgb(cairo_, RedOf(colour) / 255.0, GreenOf(colour) / 255.0,
                       BlueOf(colour) / 255.0);
}

// Right and bottom are exclusive, and an empty or reversed box draws nothing. The viewport origin
// must already be added.
void DeviceContext::FillDeviceRect(int left, int top, int right, int bottom, Colour colour) {
  if (right <= left || bottom <= top) return;
  SetSource(colour);
  Cairo().cairo_rectangle(cairo_, left, top, right - left, bottom - top);
  Cairo().cairo_fill(cairo_);
}

// Corners may come in either order, and an empty box is a success that draws nothing. Right and
// bottom are exclusive, outline included.
bool DeviceContext::Rectangle(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  double x = static_cast<double>(left) + origin_.x;
  double y = static_cast<double>(top) + origin_.y;
  double width = right - left;
  double height = bottom - top;
  if (width <= 0 || height <= 0) return true;
  // The fill covers the whole box and the pen then paints over its border, so the order matters.
  if (!brushHollow_) {
    SetSource(brushColour_);
    Cairo().cairo_rectangle(cairo_, x, y, width, height);
    Cairo().cairo_fill(cairo_);
  }
  if (!penHollow_) {
    SetSource(penColour_);
    if (width <= 2 || height <= 2) {
      // Nothing is left inside the outline: the box is all pen.
      Cairo().cairo_rectangle(cairo_, x, y, width, height);
      Cairo().cairo_fill(cairo_);
    } else {
      // Cairo centres a line on its path, so the half pixel puts it on whole pixels: from x 0 with
      // width 10 the path runs from 0.5 to 9.5 and covers pixels 0 to 9.
      Cairo().cairo_rectangle(cairo_, x + 0.5, y + 0.5, width - 1, height - 1);
      Cairo().cairo_stroke(cairo_);
    }
  }
  return true;
}

// Draws the slice that runs counterclockwise from the ray through the start point to the ray
// through the end point. The points need not lie on the ellipse, as only their direction from the
// centre counts.
bool DeviceContext::Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                        int yEnd) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  double width = static_cast<double>(right) - left;
  double height = static_cast<double>(bottom) - top;
  if (width <= 0 || height <= 0) return true;

  // Logical centre and outer radii; angles are those of the rays in the
  // ellipse's own (unit circle) space, y growing downwards.
  double cx = (static_cast<double>(left) + right) / 2;
  double cy = (static_cast<double>(top) + bottom) / 2;
  double outerX = width / 2, outerY = height / 2;
  // Dividing by the radii turns the ellipse into the unit circle that the arc is drawn on. In the
  // box 0, 0, 200, 100 a start at (200, 50) gives angle 0 and an end at (100, 0) gives -pi/2: the
  // upper right quarter. With the points swapped, the end becomes -2 pi and the other three
  // quarters are drawn.
  double startAngle = Maths().atan2((yStart - cy) / outerY, (xStart - cx) / outerX);
  double endAngle = Maths().atan2((yEnd - cy) / outerY, (xEnd - cx) / outerX);
  // Counterclockwise on the screen is decreasing angle when y grows
  // downwards. Equal directions make the whole ellipse.
  if (endAngle >= startAngle) endAngle -= 2 * std::numbers::pi;

  double deviceX = cx + origin_.x, deviceY = cy + origin_.y;
  // Has to be settled before the radii shrink by half a pixel: a width of 1 would leave radius 0,
  // and Cairo puts a context into an error state when it is scaled by zero.
  if (width <= 2 || height <= 2) {
    // Too small to hold an outline and an inside: a dot of the pen (or the
    // brush when there is no pen).
    if (penHollow_ && brushHollow_) return true;
    SetSource(penHollow_ ? brushColour_ : penColour_);
    Cairo().cairo_rectangle(cairo_, left + origin_.x, top + origin_.y, width, height);
    Cairo().cairo_fill(cairo_);
    return true;
  }
  // The pen's one-pixel line lies just inside the box.
  double radiusX = outerX - 0.5, radiusY = outerY - 0.5;
  Cairo().cairo_new_path(cairo_);
  Cairo().cairo_save(cairo_);
  Cairo().cairo_translate(cairo_, deviceX, deviceY);
  Cairo().cairo_scale(cairo_, radiusX, radiusY);
  // Starting at the centre makes Cairo join it to the start of the arc, and closing the path adds
  // the second straight edge.
  Cairo().cairo_move_to(cairo_, 0, 0);
  Cairo().cairo_arc_negative(cairo_, 0, 0, 1, startAngle, endAngle);
  Cairo().cairo_close_path(cairo_);
  // The scale is undone before the stroke, as the pen would otherwise be stretched with the
  // ellipse. The path already built keeps its shape.
  Cairo().cairo_restore(cairo_);
  if (!brushHollow_) {
    SetSource(brushColour_);
    Cairo().cairo_fill_preserve(cairo_);
  }
  if (!penHollow_) {
    SetSource(penColour_);
    Cairo().cairo_stroke_preserve(cairo_);
  }
  // The preserving calls leave the path in place, and without this it would become part of the
  // next figure.
  Cairo().cairo_new_path(cairo_);
  return true;
}

bool DeviceContext::TextOut(int x, int y, const char* text, int length) {
  if (text == nullptr || length < 0) return false;
  int fontIndex = FontIndexOf(font_);
  const LoadedFont& font = Font(fontIndex);
  std::string_view ansi(text, static_cast<size_t>(length));
  int width = MeasureWidth(fontIndex, ansi);
  int height = font.metrics.height;

  int cellLeft = x;
  // Alignment says which point of the text cell x and y name. Centring halves in whole numbers: a
  // width of 15 at x 100 starts at 100 - 7 = 93.
  switch (textAlign_ & TA_HORIZONTAL_MASK) {
    case TA_RIGHT: cellLeft = x - width; break;
    case TA_CENTER: cellLeft = x - width / 2; break;
    default: break;
  }
  int cellTop = y;
  switch (textAlign_ & TA_VERTICAL_MASK) {
    case TA_BOTTOM: cellTop = y - height; break;
    case TA_BASELINE: cellTop = y - font.metrics.ascent; break;
    default: break;
  }
  int deviceLeft = cellLeft + origin_.x;
  int deviceTop = cellTop + origin_.y;
  // The background goes down first, over the full cell, so that the glyphs land on top of it.
  FillDeviceRect(deviceLeft, deviceTop, deviceLeft + width, deviceTop + height, backgroundColour_);
  if (ansi.empty()) return true;

  std::string utf8 = AnsiToUtf8(std::string(ansi));
  Cairo().cairo_save(cairo_);
  // Smoothing is for glyphs only; the restore below brings back the unsmoothed setting that
  // figures rely on.
  Cairo().cairo_set_antialias(cairo_, CAIRO_ANTIALIAS_GRAY);
  Cairo().cairo_set_scaled_font(cairo_, font.scaled);
  SetSource(textColour_);
  // Cairo places text by its baseline, which lies one ascent below the top of the cell.
  Cairo().cairo_move_to(cairo_, deviceLeft, deviceTop + font.metrics.ascent);
  Cairo().cairo_show_text(cairo_, utf8.c_str());
  Cairo().cairo_restore(cairo_);
  return true;
}

}  // namespace platform
