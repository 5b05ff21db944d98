/*
 * Turns a terrain description into the bytes of a map file. MakeMap runs the two halves:
 * ParseMapText hands each line to Statement, which fills a MapText, and WriteMap lays that out as
 * a header followed by texture, model and cell records. Statements take effect in order, so the
 * size has to come before the cells, and later cell properties overwrite earlier ones. Record
 * sizes are part of the description; each record is built with room for every field at its fixed
 * offset and then cut to the size asked for.
 */
#include "tools/map/map_writer.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "tools/bytes/byte_writer.h"

namespace tools {

namespace {

constexpr int kHeaderSize = 264;
// One past the last cell field: colour slot 5 of corner 3 lies at 316 + 24 * 3 + 4 * 5 = 408 and
// takes 4 bytes.
constexpr int kCellFields = 412;

// Fields are written at their offsets into records of a known size.
void PutU32(ByteWriter& w, size_t at, uint32_t v) { w.PatchU32(at, v); }
void PutInt(ByteWriter& w, size_t at, int v) { w.PatchU32(at, static_cast<uint32_t>(v)); }
void PutFloat(ByteWriter& w, size_t at, float f) { w.PatchF32(at, f); }
void PutFloats(ByteWriter& w, size_t at, const float* f, int n) {
  for (int i = 0; i < n; ++i) w.PatchF32(at + 4 * i, f[i]);
}
// A record of the given size, the name at its start (cut to the record, always terminated when
// there is room).
std::string Record(size_t size, const std::string& name) {
  // At least 400 bytes whatever size is asked for, because the patches that follow use fixed
  // offsets and at() throws beyond the end. WriteMap cuts the surplus off.
  std::string r(std::max<size_t>(size, 400), '\0');
  std::memcpy(r.data(), name.data(), std::min(name.size(), r.size() - 1));
  return r;
}

// Reads the words of a statement one by one.
class Words {
 public:
  explicit Words(const std::string& line) : in_(line) {}
  bool Next(std::string* w) { return static_cast<bool>(in_ >> *w); }
  bool Int(int* v) {
    // Base 0 lets the prefix decide: 0x10 is 16, while 010 is octal and gives 8.
    return Number(v, [](const std::string& w, size_t* used) { return static_cast<int>(std::stol(w, used, 0)); });
  }
  bool Hex(uint32_t* v) {
    return Number(v, [](const std::string& w, size_t* used) { return static_cast<uint32_t>(std::stoul(w, used, 16)); });
  }
  bool Float(float* v) {
    return Number(v, [](const std::string& w, size_t* used) { return std::stof(w, used); });
  }
  bool Floats(float* v, int n) {
    for (int i = 0; i < n; ++i)
      if (!Float(&v[i])) return false;
    return true;
  }
  // Reads the values pair by pair: 0 32 0 0 32 32 32 0 gives (0, 32), (0, 0), (32, 32), (32, 0).
  bool Uvs(int uv[4][2]) {
    for (int k = 0; k < 4; ++k)
      if (!Int(&uv[k][0]) || !Int(&uv[k][1])) return false;
    return true;
  }

 private:
  // The next word as a number, which must take the whole word.
  template <typename T, typename Convert>
  bool Number(T* v, Convert convert) {
    std::string w;
    if (!Next(&w)) return false;
    try {
      size_t used = 0;
      *v = convert(w, &used);
      // "12px" converts to 12 but uses two of its four characters, so it is refused. Words that
      // are no number or out of range throw instead and end in the catch.
      return used == w.size();
    } catch (...) {
      return false;
    }
  }

  std::istringstream in_;
};

// The line without its first n words.
std::string AfterWords(const std::string& line, int n) {
  // The result starts at the blank after word n, or is empty when the line ends there; the Words
  // built on it skips that blank.
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string::npos) return "";
    at = line.find_first_of(" \t\r", at);
    if (at == std::string::npos) return "";
  }
  return line.substr(at);
}

// Applies keys and their values from left to right until the words run out, touching only the
// fields named, so a cell keeps what earlier statements gave it. No properties at all is accepted.
// A bad one may leave the cell half changed, but ParseMapText then discards the whole map.
bool CellProps(Words& w, MapCellText& c) {
  std::string key;
  while (w.Next(&key)) {
    bool ok = true;
    int k = 0, s = 0;
    float f = 0;
    uint32_t colour = 0;
    if (key == "heights") {
      ok = w.Floats(c.heights, 4);
    } else if (key == "height") {
      ok = w.Float(&f);
      for (float& h : c.heights) h = f;
    } else if (key == "walk") {
      ok = w.Int(&c.walkable);
    } else if (key == "top") {
      ok = w.Int(&c.top);
    } else if (key == "topuv") {
      ok = w.Uvs(c.top_uv);
    } else if (key == "topdiag") {
      ok = w.Int(&c.top_diagonal);
    } else if (key == "east") {
      ok = w.Int(&c.east);
    } else if (key == "eastuv") {
      ok = w.Uvs(c.east_uv);
    } else if (key == "eastdiag") {
      ok = w.Int(&c.east_diagonal);
    } else if (key == "south") {
      ok = w.Int(&c.south);
    } else if (key == "southuv") {
      ok = w.Uvs(c.south_uv);
    } else if (key == "southdiag") {
      ok = w.Int(&c.south_diagonal);
    } else if (key == "centre") {
      ok = w.Float(&c.centre);
    } else if (key == "model") {
      ok = w.Int(&c.model);
    } else if (key == "offset") {
      ok = w.Floats(c.offset, 3);
    } else if (key == "angles") {
      ok = w.Floats(c.angles, 3);
    } else if (key == "scale") {
      ok = w.Float(&c.scale);
    } else if (key == "water") {
      ok = w.Int(&c.water);
    } else if (key == "smooth") {
      for (int i = 0; i < 4 && ok; ++i) ok = w.Int(&c.smooth[i]);
    } else if (key == "normal") {
      ok = w.Int(&k) && k >= 0 && k < 4 && w.Floats(c.normals[k], 3);
    } else if (key == "colour") {
      ok = w.Int(&k) && k >= 0 && k < 4 && w.Hex(&colour);
      if (ok) {
        // A corner has an old colour and six slots, and this key sets all seven. To vary one slot,
        // slot has to come after it: colour 2 0xFF00FF00 slot 2 5 0x80000000 leaves slots 0 to 4
        // and the old colour at the first value.
        c.old_colours[k] = colour;
        for (uint32_t& slot : c.colours[k]) slot = colour;
      }
    } else if (key == "colours") {
      ok = w.Hex(&colour);
      for (int i = 0; i < 4 && ok; ++i) {
        c.old_colours[i] = colour;
        for (uint32_t& slot : c.colours[i]) slot = colour;
      }
    } else if (key == "slot") {
      ok = w.Int(&k) && k >= 0 && k < 4 && w.Int(&s) && s >= 0 && s < 6 && w.Hex(&c.colours[k][s]);
    } else if (key == "oldcolour") {
      ok = w.Int(&k) && k >= 0 && k < 4 && w.Hex(&c.old_colours[k]);
    } else {
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

// Reads one line into m; false for an unknown keyword or a value that cannot be read. A line left
// blank, or blank once its comment is cut, is accepted.
bool Statement(const std::string& line, MapText& m) {
  Words w(line);
  std::string key;
  if (!w.Next(&key)) return true;
  if (key == "version") return w.Int(&m.version);
  // Negative sizes are refused here because WriteMap casts them to size_t, where -1 would become a
  // huge length.
  if (key == "cellsize") return w.Int(&m.cell_size) && m.cell_size >= 0;
  if (key == "texturesize") return w.Int(&m.texture_record_size) && m.texture_record_size >= 0;
  if (key == "modelsize") return w.Int(&m.model_record_size) && m.model_record_size >= 0;
  if (key == "size") {
    int cw = 0, ch = 0;
    if (!w.Int(&cw) || !w.Int(&ch) || cw < 0 || ch < 0 || cw > 4096 || ch > 4096) return false;
    // Replaces the cells with defaults, so a second size discards the cell statements before it.
    m.Resize(cw, ch);
    return true;
  }
  if (key == "ambient") return w.Floats(m.ambient, 4);
  if (key == "light") {
    std::string type;
    if (!w.Next(&type)) return false;
    MapLightText& l = m.light;
    if (type == "off") {
      l.on = 0;
    } else if (type == "directional" || type == "point" || type == "spot") {
      l.on = 1;
      l.type = type == "point" ? 1 : type == "spot" ? 2 : 3;
    } else {
      return false;
    }
    // Options come in any order and a repeated one overwrites the first. After off they are still
    // read and stored.
    for (std::string p; w.Next(&p);) {
      bool ok;
      if (p == "diffuse") ok = w.Floats(l.diffuse, 4);
      else if (p == "specular") ok = w.Floats(l.specular, 4);
      else if (p == "ambient") ok = w.Floats(l.ambient, 4);
      else if (p == "position") ok = w.Floats(l.position, 3);
      else if (p == "direction") ok = w.Floats(l.direction, 3);
      else if (p == "range") ok = w.Float(&l.range);
      else if (p == "falloff") ok = w.Float(&l.falloff);
      else if (p == "attenuation") ok = w.Floats(l.attenuation, 3);
      else if (p == "theta") ok = w.Float(&l.theta);
      else if (p == "phi") ok = w.Float(&l.phi);
      else ok = false;
      if (!ok) return false;
    }
    return true;
  }
  if (key == "water") {
    for (std::string p; w.Next(&p);) {
      bool ok;
      if (p == "level") ok = w.Float(&m.water_level);
      else if (p == "colour") ok = w.Floats(m.water_colour, 3);
      else if (p == "alpha") ok = w.Float(&m.water_alpha);
      else if (p == "mirror") ok = w.Int(&m.water_mirror);
      else ok = false;
      if (!ok) return false;
    }
    return true;
  }
  if (key == "texture") {
    MapTextureText t;
    if (!w.Next(&t.name)) return false;
    for (std::string p; w.Next(&p);) {
      bool ok = true;
      if (p == "colorkey") t.flags |= 1;
      else if (p == "diffuse") ok = w.Floats(t.material, 4);
      else if (p == "ambient") ok = w.Floats(t.material + 4, 4);
      else if (p == "specular") ok = w.Floats(t.material + 8, 4);
      else if (p == "emissive") ok = w.Floats(t.material + 12, 4);
      else if (p == "power") ok = w.Float(&t.material[16]);
      else ok = false;
      if (!ok) return false;
    }
    m.textures.push_back(t);
    return true;
  }
  if (key == "model") {
    MapModelText t;
    if (!w.Next(&t.name)) return false;
    for (std::string p; w.Next(&p);) {
      bool ok;
      if (p == "blend") ok = w.Int(&t.blend);
      else if (p == "linear") ok = w.Int(&t.linear);
      else if (p == "face") ok = w.Int(&t.face);
      else if (p == "tilt") ok = w.Int(&t.tilt);
      else ok = false;
      if (!ok) return false;
    }
    m.models.push_back(t);
    return true;
  }
  if (key == "cells") {
    const std::string rest = AfterWords(line, 1);
    // Without cells, the loop would accept the line and ignore it; this makes cells before size an
    // error.
    if (m.cells.empty()) return false;
    for (MapCellText& c : m.cells) {
      // A fresh reader for each cell, since CellProps uses up the words.
      Words each(rest);
      if (!CellProps(each, c)) return false;
    }
    return true;
  }
  if (key == "cell") {
    int c = 0, r = 0;
    if (!w.Int(&c) || !w.Int(&r) || c < 0 || r < 0 || c >= m.width || r >= m.height) return false;
    return CellProps(w, m.Cell(c, r));
  }
  if (key == "rect") {
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    if (!w.Int(&c0) || !w.Int(&r0) || !w.Int(&c1) || !w.Int(&r1)) return false;
    // Both corners are included, so 1 1 2 3 covers 2 columns and 3 rows. With c0 <= c1, testing c1
    // against the width bounds c0 too.
    if (c0 < 0 || r0 < 0 || c1 >= m.width || r1 >= m.height || c0 > c1 || r0 > r1) return false;
    const std::string rest = AfterWords(line, 5);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        Words each(rest);
        if (!CellProps(each, m.Cell(c, r))) return false;
      }
    return true;
  }
  return false;
}

}  // namespace

void MapText::Resize(int w, int h) {
  width = w;
  height = h;
  cells.assign(static_cast<size_t>(w) * h, MapCellText());
}

bool ParseMapText(const std::string& text, MapText* out, std::string* error) {
  // Filled aside and copied out only on success, so a failure leaves *out alone.
  MapText m;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    if (!Statement(line, m)) {
      if (error) *error = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
  }
  *out = m;
  return true;
}

std::string WriteMap(const MapText& m) {
  const size_t texture_size = static_cast<size_t>(m.texture_record_size);
  const size_t model_size = static_cast<size_t>(m.model_record_size);
  const size_t cell_size = static_cast<size_t>(m.cell_size);
  ByteWriter file(std::string(kHeaderSize, '\0'));
  // The length of 4 takes in the literal's ending zero.
  file.PatchBytes(0, std::string_view("MAP", 4));
  PutInt(file, 4, m.version);
  PutInt(file, 8, kHeaderSize);
  PutInt(file, 12, m.width);
  PutInt(file, 16, m.height);
  PutInt(file, 20, m.cell_size);
  PutInt(file, 24, m.texture_record_size);
  PutInt(file, 28, static_cast<int>(m.textures.size()));
  PutInt(file, 32, m.model_record_size);
  PutInt(file, 36, static_cast<int>(m.models.size()));
  PutInt(file, 40, m.light.on);
  PutFloats(file, 44, m.ambient, 4);
  const MapLightText& l = m.light;
  PutInt(file, 60, l.type);
  PutFloats(file, 64, l.diffuse, 4);
  PutFloats(file, 80, l.specular, 4);
  PutFloats(file, 96, l.ambient, 4);
  PutFloats(file, 112, l.position, 3);
  PutFloats(file, 124, l.direction, 3);
  PutFloat(file, 136, l.range);
  PutFloat(file, 140, l.falloff);
  PutFloats(file, 144, l.attenuation, 3);
  PutFloat(file, 156, l.theta);
  PutFloat(file, 160, l.phi);
  // Bytes that no patch reaches, such as 164 to 211, keep the zeros the header was filled with.
  PutFloat(file, 212, m.water_level);
  PutFloats(file, 216, m.water_colour, 3);
  PutFloat(file, 228, m.water_alpha);
  PutInt(file, 232, m.water_mirror);

  for (const MapTextureText& t : m.textures) {
    std::string record = Record(texture_size, t.name);
    record.resize(std::max<size_t>(record.size(), 372));
    ByteWriter r(std::move(record));
    PutFloats(r, 300, t.material, 17);
    PutInt(r, 368, t.flags);
    // Cut to the size from the description: 372 holds every field, while 368 would lose the flags
    // at its end.
    file.Bytes(std::string_view(r.bytes()).substr(0, texture_size));
  }
  for (const MapModelText& t : m.models) {
    ByteWriter r(Record(model_size, t.name));
    PutInt(r, 288, t.blend);
    PutInt(r, 292, t.linear);
    PutInt(r, 296, t.face);
    PutInt(r, 300, t.tilt);
    // The last field ends at 304, the default size; a smaller one drops fields from the end.
    file.Bytes(std::string_view(r.bytes()).substr(0, model_size));
  }
  for (const MapCellText& c : m.cells) {
    ByteWriter r(std::string(std::max<size_t>(cell_size, kCellFields), '\0'));
    PutFloats(r, 0, c.heights, 4);
    for (int k = 0; k < 4; ++k) PutU32(r, 64 + 4 * k, c.old_colours[k]);
    PutInt(r, 80, c.walkable);
    PutInt(r, 84, c.top);
    for (int k = 0; k < 4; ++k) {
      // The two values of a pair are 4 bytes apart and the pairs 8: top pair 3 lies at 112 and 116
      // and ends at 120, where the top diagonal begins.
      PutInt(r, 88 + 8 * k, c.top_uv[k][0]);
      PutInt(r, 92 + 8 * k, c.top_uv[k][1]);
      PutInt(r, 132 + 8 * k, c.east_uv[k][0]);
      PutInt(r, 136 + 8 * k, c.east_uv[k][1]);
      PutInt(r, 164 + 8 * k, c.south_uv[k][0]);
      PutInt(r, 168 + 8 * k, c.south_uv[k][1]);
    }
    PutInt(r, 120, c.top_diagonal);
    PutInt(r, 124, c.east);
    PutInt(r, 128, c.south);
    PutInt(r, 196, c.east_diagonal);
    PutInt(r, 200, c.south_diagonal);
    PutFloat(r, 204, c.centre);
    PutInt(r, 212, c.model);
    PutFloats(r, 216, c.offset, 3);
    PutFloats(r, 228, c.angles, 3);
    PutFloat(r, 240, c.scale);
    PutInt(r, 248, c.water);
    for (int k = 0; k < 4; ++k) PutFloats(r, 252 + 12 * k, c.normals[k], 3);
    for (int k = 0; k < 4; ++k) PutInt(r, 300 + 4 * k, c.smooth[k]);
    for (int k = 0; k < 4; ++k)
      for (int s = 0; s < 6; ++s) PutU32(r, 316 + 24 * k + 4 * s, c.colours[k][s]);
    // A cell size of 316 would keep everything but the colour slots; one above 412 ends in zeros.
    file.Bytes(std::string_view(r.bytes()).substr(0, cell_size));
  }
  return file.Take();
}

bool MakeMap(const std::string& text, std::string* bytes, std::string* error) {
  MapText m;
  // *bytes is set only once the text has parsed.
  if (!ParseMapText(text, &m, error)) return false;
  *bytes = WriteMap(m);
  return true;
}

}  // namespace tools
