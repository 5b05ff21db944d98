/*
 * Turns a line-based text description into a binary model image. Parse fills a Model and checks it
 * against the format's limits; Write computes where each table goes and patches the fields into a
 * zeroed buffer, without checking. Compile chains the two in memory, and CompileFile adds reading,
 * writing and the file name in messages.
 */
#include "tools/bqm/bqm_writer.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/bytes/byte_writer.h"

namespace bqm {

namespace {

constexpr size_t kHeaderSize = 52;
// Of these 80 bytes Write fills 68, from offset 4 up to 72; the rest stay zero.
constexpr size_t kMaterialRecord = 80;
constexpr size_t kRangeRecord = 4;
// Position takes the first 12 bytes and u, v the last 8; the 12 between them stay zero.
constexpr size_t kVertexRecord = 32;
constexpr size_t kTriangleRecord = 6;

bool ReadFloats(std::istringstream& in, float* out, int n) {
  for (int i = 0; i < n; ++i)
    if (!(in >> out[i])) return false;
  return true;
}

}  // namespace

// Reads one statement a line, and order matters: textures come before the materials that name
// them, vertices before their triangles. The model is reset first, so after a failure it holds
// what was read up to the bad line. The error pointer may be null.
bool Parse(const std::string& text, Model* model, std::string* error) {
  *model = Model();
  std::istringstream lines(text);
  int number = 0;
  // Takes number by reference, so a message names the line being read, or the last line for the
  // checks after the loop.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    if (word == "namesize") {
      // Zero is refused here because in a Model it means that Write picks the size.
      if (!(in >> model->name_size) || model->name_size <= 0) return fail("namesize needs a positive size");
    } else if (word == "texture") {
      std::string name;
      if (!(in >> name)) return fail("texture needs a name");
      model->textures.push_back(name);
    } else if (word == "material") {
      Material m;
      for (std::string key; in >> key;) {
        if (key == "texture") {
          std::string which;
          if (!(in >> which)) return fail("texture needs a number or none");
          if (which == "none") {
            m.texture = -1;
          } else {
            try {
              m.texture = std::stoi(which);
            } catch (...) {
              // std::stoi throws both for text that is no number and for one too large for an int.
              return fail("bad texture number " + which);
            }
            if (m.texture < 0 || m.texture >= static_cast<int>(model->textures.size()))
              return fail("no texture " + which);
          }
        } else if (key == "diffuse" || key == "ambient" || key == "specular" || key == "emissive") {
          auto& colour = key == "diffuse"    ? m.diffuse
                         : key == "ambient"  ? m.ambient
                         : key == "specular" ? m.specular
                                             : m.emissive;
          if (!ReadFloats(in, colour.data(), 4)) return fail(key + " needs four numbers");
        } else if (key == "power") {
          if (!ReadFloats(in, &m.power, 1)) return fail("power needs a number");
        } else {
          return fail("unknown material field " + key);
        }
      }
      model->materials.push_back(m);
    } else if (word == "vertex") {
      Vertex v;
      if (!(in >> v.x >> v.y >> v.z)) return fail("vertex needs x y z");
      // The texture coordinates are optional, but u without v is an error; when both are left out
      // they stay 0.
      if (in >> v.u) {
        if (!(in >> v.v)) return fail("vertex needs both u and v");
      }
      model->vertices.push_back(v);
    } else if (word == "triangle") {
      long a, b, c;
      if (!(in >> a >> b >> c)) return fail("triangle needs three indices");
      // Only vertices declared so far count. The indices are read as signed longs, so that a
      // negative one is seen and refused rather than wrapped.
      const long n = static_cast<long>(model->vertices.size());
      for (long i : {a, b, c})
        if (i < 0 || i >= n) return fail("no vertex " + std::to_string(i));
      // Triangles join the latest material; those that come before any material get a default one.
      if (model->materials.empty()) model->materials.push_back(Material());
      model->materials.back().triangles.push_back(
          {static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)});
    } else {
      return fail("unknown statement " + word);
    }
    std::string rest;
    // A field loop or an optional read that ran out leaves the stream failed, and a failed stream
    // would read nothing more. Clearing it first lets leftover words be found.
    if (in.clear(), in >> rest) return fail("unexpected " + rest);
  }
  size_t triangles = 0;
  for (const Material& m : model->materials) triangles += m.triangles.size();
  // Range ends and vertex indices are stored in 16 bits. With at most 65535 vertices the highest
  // index is 65534, so the narrowing done above loses nothing in a model that passes.
  if (triangles > 0xFFFF) return fail("more than 65535 triangles");
  if (model->vertices.size() > 0xFFFF) return fail("more than 65535 vertices");
  return true;
}

std::string Write(const Model& model) {
  size_t name_size = static_cast<size_t>(model.name_size);
  if (name_size == 0) {
    name_size = 16;
    // Room for the longest name and its zero, rounded up to 4 and at least 16: a name of 16
    // characters needs (16 + 1 + 3) / 4 * 4 = 20.
    for (const std::string& t : model.textures) name_size = std::max(name_size, (t.size() + 1 + 3) / 4 * 4);
  }
  size_t triangles = 0;
  for (const Material& m : model.materials) triangles += m.triangles.size();

  // The tables follow one another without gaps. With one 16-byte name, one material, three
  // vertices and one triangle they start at 52, 68, 148, 152 and 248, and the file is 254 bytes
  // long.
  const size_t names_at = kHeaderSize;
  const size_t materials_at = names_at + model.textures.size() * name_size;
  const size_t ranges_at = materials_at + model.materials.size() * kMaterialRecord;
  const size_t vertices_at = ranges_at + model.materials.size() * kRangeRecord;
  const size_t triangles_at = vertices_at + model.vertices.size() * kVertexRecord;
  // Every record's place is known: the fields are written into a file of its final size.
  tools::ByteWriter out(std::string(triangles_at + triangles * kTriangleRecord, '\0'));
  out.PatchBytes(0, std::string_view("BQM0100", 8));
  out.PatchU32(kTextureCountAt, static_cast<uint32_t>(model.textures.size()));
  out.PatchU32(kNameSizeAt, static_cast<uint32_t>(name_size));
  out.PatchU32(kNamesAt, static_cast<uint32_t>(names_at));
  out.PatchU32(kMaterialCountAt, static_cast<uint32_t>(model.materials.size()));
  out.PatchU32(kMaterialsAt, static_cast<uint32_t>(materials_at));
  out.PatchU32(kRangesAt, static_cast<uint32_t>(ranges_at));
  out.PatchU32(kVertexCountAt, static_cast<uint32_t>(model.vertices.size()));
  out.PatchU32(kVerticesAt, static_cast<uint32_t>(vertices_at));
  out.PatchU32(kTriangleCountAt, static_cast<uint32_t>(triangles));
  out.PatchU32(kTrianglesAt, static_cast<uint32_t>(triangles_at));

  for (size_t i = 0; i < model.textures.size(); ++i) {
    // A name longer than its record is cut, without its zero: the file then lies, as asked.
    const std::string& t = model.textures[i];
    out.PatchBytes(names_at + i * name_size, std::string_view(t).substr(0, name_size));
  }
  size_t end = 0;
  size_t triangle = 0;
  for (size_t i = 0; i < model.materials.size(); ++i) {
    const Material& m = model.materials[i];
    // Skips the record's first 4 bytes. The four colours then take 64 bytes, which leaves at on
    // the power field.
    size_t at = materials_at + i * kMaterialRecord + 4;
    for (const auto* colour : {&m.diffuse, &m.ambient, &m.specular, &m.emissive})
      for (float c : *colour) {
        out.PatchF32(at, c);
        at += 4;
      }
    out.PatchF32(at, m.power);
    // A range stores only where its triangles end, as a running total: materials of 2 and 3
    // triangles store 2 and 5, and one without triangles repeats the end before it. This holds
    // because the triangles are written in material order.
    end += m.triangles.size();
    out.PatchU16(ranges_at + i * kRangeRecord, static_cast<uint16_t>(end));
    out.PatchU16(ranges_at + i * kRangeRecord + 2, m.texture < 0 ? 0xFFFF : static_cast<uint16_t>(m.texture));
    for (const auto& t : m.triangles) {
      for (int k = 0; k < 3; ++k) out.PatchU16(triangles_at + triangle * kTriangleRecord + k * 2, t[k]);
      ++triangle;
    }
  }
  for (size_t i = 0; i < model.vertices.size(); ++i) {
    const Vertex& v = model.vertices[i];
    const size_t at = vertices_at + i * kVertexRecord;
    out.PatchF32(at, v.x);
    out.PatchF32(at + 4, v.y);
    out.PatchF32(at + 8, v.z);
    out.PatchF32(at + 24, v.u);
    out.PatchF32(at + 28, v.v);
  }
  return out.Take();
}

// On a failed parse *out is left as it was.
bool Compile(const std::string& text, std::string* out, std::string* error) {
  Model model;
  if (!Parse(text, &model, error)) return false;
  *out = Write(model);
  return true;
}

bool CompileFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string* error) {
  std::ifstream source(in, std::ios::binary);
  if (!source) {
    if (error) *error = "cannot read " + in.string();
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  std::string image;
  std::string why;
  if (!Compile(text, &image, &why)) {
    if (error) *error = in.string() + ": " + why;
    return false;
  }
  // Opened only once the description has compiled, since opening truncates: a bad description
  // leaves an existing model file untouched.
  std::ofstream target(out, std::ios::binary);
  if (!target || !target.write(image.data(), static_cast<std::streamsize>(image.size()))) {
    if (error) *error = "cannot write " + out.string();
    return false;
  }
  return true;
}

}  // namespace bqm
