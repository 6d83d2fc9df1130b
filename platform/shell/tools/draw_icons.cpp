// Draws the application's icons from the logo (a dark rounded tile with a white figure-eight loop):
//   shell_draw_icons OUT_DIR
// writes 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico. Run by hand when the logo
// changes; the results are committed.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::string*>(closure);
  out->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The logo on its 80x80 grid, scaled to `size` pixels, as PNG bytes.
std::string draw(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double k = size / 80.0;
  cairo_scale(cr, k, k);
  // Tile: 80x80 with corner radius 18.
  const double r = 18;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 80 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 80 - r, 80 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 80 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x1c / 255.0, 0x1c / 255.0, 0x1e / 255.0);
  cairo_fill(cr);
  // Loop: a 100x56 drawing placed at (8.5, 22.4) in a 63 x 35.3 box.
  cairo_save(cr);
  cairo_translate(cr, 8.5, 22.4);
  cairo_scale(cr, 63.0 / 100.0, 35.3 / 56.0);
  cairo_move_to(cr, 18, 28);
  cairo_curve_to(cr, 18, 10, 42, 10, 50, 28);
  cairo_curve_to(cr, 58, 46, 82, 46, 82, 28);
  cairo_curve_to(cr, 82, 10, 58, 10, 50, 28);
  cairo_curve_to(cr, 42, 46, 18, 46, 18, 28);
  cairo_close_path(cr);
  cairo_restore(cr);
  // The path was built in the nested box's units; stroke it there too, so the width is 8.5 of those.
  cairo_save(cr);
  cairo_translate(cr, 8.5, 22.4);
  cairo_scale(cr, 63.0 / 100.0, 35.3 / 56.0);
  cairo_set_line_width(cr, 8.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_stroke(cr);
  cairo_restore(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, append, &png);
  cairo_surface_destroy(surface);
  return png;
}

void put32be(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}
void put16le(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32le(std::string& s, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) s += static_cast<char>((v >> shift) & 0xff);
}

// Apple's icon container with PNG entries: ic07 (128), ic08 (256), ic09 (512), ic10 (1024).
std::string icns() {
  std::string body;
  for (auto [type, size] : {std::pair{"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}}) {
    std::string png = draw(size);
    body += type;
    put32be(body, static_cast<std::uint32_t>(png.size() + 8));
    body += png;
  }
  std::string out = "icns";
  put32be(out, static_cast<std::uint32_t>(body.size() + 8));
  return out + body;
}

// The Windows icon container with PNG entries of 16, 32, 48 and 256 pixels.
std::string ico() {
  const int sizes[] = {16, 32, 48, 256};
  std::vector<std::string> pngs;
  for (int s : sizes) pngs.push_back(draw(s));
  std::string out;
  put16le(out, 0);
  put16le(out, 1);
  put16le(out, static_cast<std::uint16_t>(pngs.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * pngs.size());
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    out += static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]);
    out += static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]);
    out += '\0';
    out += '\0';
    put16le(out, 1);
    put16le(out, 32);
    put32le(out, static_cast<std::uint32_t>(pngs[i].size()));
    put32le(out, offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const auto& p : pngs) out += p;
  return out;
}

bool save(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_draw_icons OUT_DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = save(dir + "/32x32.png", draw(32)) && save(dir + "/128x128.png", draw(128)) &&
            save(dir + "/128x128@2x.png", draw(256)) && save(dir + "/icon.icns", icns()) &&
            save(dir + "/icon.ico", ico());
  return ok ? 0 : 1;
}
