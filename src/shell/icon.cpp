/*
 * Draws the product mark as vector shapes, so each size is rendered afresh rather than scaled from
 * a bitmap. drawMark does the work: productMark returns one picture, and setWindowIcon builds a
 * list of seven for the window. Each picture comes with one reference that has to be released.
 */
#include "icon.h"

#include <cmath>
#include <initializer_list>

namespace kestrova::shell {

namespace {

// Same drawing as the interface's logo, on a 48-unit grid.
GdkPixbuf* drawMark(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // Coordinates and widths below are in grid units: at size 16 the factor is 1/3, so the 4.2 line
  // comes out 1.4 pixels wide.
  cairo_scale(cr, size / 48.0, size / 48.0);

  const double x = 2, y = 2, w = 44, h = 44, r = 12;
  cairo_new_sub_path(cr);
  // Four quarter circles, clockwise from the top right; cairo joins them with the straight edges.
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 48, 48);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0x3b / 255.0, 0x82 / 255.0, 0xf6 / 255.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0x1d / 255.0, 0x4e / 255.0, 0xd8 / 255.0);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 4.2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 16, 12);
  cairo_line_to(cr, 16, 36);
  cairo_move_to(cr, 16, 25);
  cairo_line_to(cr, 28, 12);
  cairo_move_to(cr, 21, 20);
  cairo_line_to(cr, 31, 36);
  cairo_stroke(cr);

  cairo_set_source_rgb(cr, 0x93 / 255.0, 0xc5 / 255.0, 0xfd / 255.0);
  cairo_arc(cr, 34.5, 14, 3, 0, 2 * M_PI);
  cairo_fill(cr);

  cairo_destroy(cr);
  // The pixels are copied, so the surface can go afterwards.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace

GdkPixbuf* productMark(int size) { return drawMark(size); }

void setWindowIcon(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icons = g_list_append(icons, drawMark(size));
  gtk_window_set_icon_list(window, icons);
  // The window holds its own references, so ours go with the list.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace kestrova::shell
