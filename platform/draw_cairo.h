// Cairo's calls, taken from libcairo.so.2 when the program first draws:
// a program that never draws (a headless tablink, the string tools) never
// maps Cairo and the libraries it needs, as it never maps the desktop
// toolkit. The drawing code calls Cairo().cairo_x(...) where it would call
// cairo_x(...); the types and constants come from <cairo.h> as ever.
#pragma once

#include <cairo.h>

namespace platform {

#define PLATFORM_CAIRO_CALLS(X) \
  X(cairo_arc_negative) \
  X(cairo_close_path) \
  X(cairo_create) \
  X(cairo_destroy) \
  X(cairo_fill) \
  X(cairo_fill_preserve) \
  X(cairo_font_face_destroy) \
  X(cairo_font_options_create) \
  X(cairo_font_options_destroy) \
  X(cairo_font_options_set_antialias) \
  X(cairo_font_options_set_hint_metrics) \
  X(cairo_font_options_set_hint_style) \
  X(cairo_font_options_set_subpixel_order) \
  X(cairo_get_target) \
  X(cairo_image_surface_create) \
  X(cairo_matrix_init_identity) \
  X(cairo_matrix_init_scale) \
  X(cairo_move_to) \
  X(cairo_new_path) \
  X(cairo_rectangle) \
  X(cairo_restore) \
  X(cairo_save) \
  X(cairo_scale) \
  X(cairo_scaled_font_create) \
  X(cairo_scaled_font_extents) \
  X(cairo_scaled_font_text_extents) \
  X(cairo_set_antialias) \
  X(cairo_set_line_width) \
  X(cairo_set_scaled_font) \
  X(cairo_set_source_rgb) \
  X(cairo_show_text) \
  X(cairo_stroke) \
  X(cairo_stroke_preserve) \
  X(cairo_surface_destroy) \
  X(cairo_surface_flush) \
  X(cairo_surface_write_to_png) \
  X(cairo_toy_font_face_create) \
  X(cairo_translate) \

struct CairoCalls {
#define PLATFORM_CAIRO_MEMBER(name) decltype(&::name) name = nullptr;
  PLATFORM_CAIRO_CALLS(PLATFORM_CAIRO_MEMBER)
#undef PLATFORM_CAIRO_MEMBER
};

// Loads Cairo at the first call. A program that cannot load it (or finds
// a call missing) says so on standard error and ends: it could not have
// started at all had it been linked with Cairo.
const CairoCalls& Cairo();

// Whether Cairo has been loaded by this process (for tests).
bool CairoLoaded();

}  // namespace platform
