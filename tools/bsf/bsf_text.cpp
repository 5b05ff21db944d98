/*
 * Turns scenario text into a "BSF1" file and back. Assembling takes one line at a time:
 * AssembleLine decides whether it is a label, a text or a command, SplitOperands cuts up the
 * operands, and Assembler writes them to the ScriptWriter by the layout letters in bsf_ops.h.
 * Disassembling walks the bytes in file order, and Disassembler follows the same letters to know
 * how many to read. The two readings of a letter must stay in step, or a file would not survive
 * the round trip. Errors travel up as false with a message, and AssembleScript puts the line
 * number in front.
 */
#include "tools/bsf/bsf_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/bytes/byte_reader.h"
#include "platform/codepage/codepage.h"
#include "tools/bsf/bsf_ops.h"
#include "tools/bsf/bsf_writer.h"

namespace tools {

namespace {

// --- Assembling -------------------------------------------------------------------------------

// One operand as written: a quoted string (its bytes already in code page 932) or a bare word
// (UTF-8 as written), which is a number, a variable's name or a string, as the operand needs.
struct Operand {
  // Keeps "7" apart from 7: NumberOf refuses a quoted operand, so quoted digits can only serve as
  // a string.
  bool quoted = false;
  std::string bytes;
};

std::string ToCp932(const std::string& utf8, bool* ok) { return win::codepage::Utf8ToCp932(utf8, ok); }

// Splits the operands of a line up to its end or an unquoted '#'; false with the error.
bool SplitOperands(const std::string& line, size_t at, std::vector<Operand>* out, std::string* error) {
  size_t i = at;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A '#' counts as a comment only where an operand could begin; inside a bare word, as in a#b,
    // it is an ordinary character.
    if (i >= line.size() || line[i] == '#') return true;
    Operand op;
    if (line[i] != '"') {
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      op.bytes = line.substr(i, end - i);
      i = end;
      out->push_back(op);
      continue;
    }
    op.quoted = true;
    // Ordinary characters collect here so that a multi-byte UTF-8 character is converted whole,
    // while \xHH bytes go straight to op.bytes.
    std::string plain;  // UTF-8 waiting to be converted
    bool closed = false;
    auto flush = [&]() -> bool {
      bool ok = true;
      op.bytes += ToCp932(plain, &ok);
      plain.clear();
      if (!ok) *error = "a string holds a character that code page 932 does not have";
      return ok;
    };
    for (++i; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        closed = true;
        // Steps past the closing quote, so the next operand may follow it without a blank.
        ++i;
        break;
      }
      if (c != '\\') {
        plain.push_back(c);
        continue;
      }
      // A backslash at the very end of the line leaves closed false and is reported as an unclosed
      // string.
      if (++i >= line.size()) break;
      const char e = line[i];
      if (e == 'x') {
        const std::string hex = i + 2 < line.size() ? line.substr(i + 1, 2) : std::string();
        char* end = nullptr;
        const long value = std::strtol(hex.c_str(), &end, 16);
        // A short escape gives an empty hex, and *end is nonzero when the conversion stopped
        // early, as at the G of \x4G.
        if (hex.size() != 2 || *end) {
          *error = "\\x needs two hexadecimal digits";
          return false;
        }
        // What came before the escape must be converted first to keep the order: in "a\x80b" the a
        // is flushed, then the raw byte 0x80 is added, and the b follows with the last flush.
        if (!flush()) return false;
        op.bytes.push_back(static_cast<char>(value));
        // Stops on the second digit; the loop's own ++i then leaves it.
        i += 2;
      } else if (e == 'n') {
        plain.push_back('\n');
      } else if (e == 't') {
        plain.push_back('\t');
      } else if (e == '"' || e == '\\') {
        plain.push_back(e);
      } else {
        *error = std::string("unknown escape \\") + e;
        return false;
      }
    }
    if (!closed) {
      *error = "a string is not closed";
      return false;
    }
    if (!flush()) return false;
    // Strings are zero-ended in the file, so a \x00 would cut this one short and its remaining
    // bytes would be read as the next operand or opcode.
    if (op.bytes.find('\0') != std::string::npos) {
      *error = "a string holds a zero byte";
      return false;
    }
    out->push_back(op);
  }
}

// The value of a bare word: a number or the name of a variable.
bool NumberOf(const Operand& op, int64_t* value) {
  // An empty word must be turned away here, because strtoll would leave *stop at zero for it and
  // it would pass as the number 0.
  if (op.quoted || op.bytes.empty()) return false;
  char* stop = nullptr;
  // Base 0 lets the prefix choose the notation: 0x10 is 16 and 010 is 8. The word is a number only
  // if all of it was used.
  const long long number = std::strtoll(op.bytes.c_str(), &stop, 0);
  if (!*stop) {
    *value = number;
    return true;
  }
  for (const ScriptVarName& v : kScriptVarNames)
    if (op.bytes == v.name) {
      *value = v.number;
      return true;
    }
  return false;
}

// Writes one command's operands to a ScriptWriter it does not own. The opcode must already be
// written, since Emit only appends what follows it.
class Assembler {
 public:
  explicit Assembler(ScriptWriter* w) : w_(w) {}

  // Writes the operands of a layout; false with the error.
  bool Emit(const char* layout, const std::vector<Operand>& ops, std::string* error) {
    size_t next = 0;
    // Consumes the next operand and writes it as kind; value hands back what the layouts with
    // optional parts need to decide whether more follows.
    auto take = [&](char kind, int64_t* value = nullptr) -> bool {
      if (next >= ops.size()) {
        *error = "too few operands";
        return false;
      }
      const Operand& op = ops[next++];
      // next has already moved on, so messages count the operands from 1.
      const std::string which = "operand " + std::to_string(next);
      if (kind == 's') {
        std::string bytes = op.bytes;
        // Quoted bytes were converted by SplitOperands; only a bare word is still UTF-8 here.
        if (!op.quoted) {
          bool ok = true;
          bytes = ToCp932(op.bytes, &ok);
          if (!ok) {
            *error = which + " holds a character that code page 932 does not have";
            return false;
          }
        }
        w_->String(bytes);
        // For a string the value is its first byte, or 0 when empty, which is enough for layout B
        // to spot "+" or "*".
        if (value) *value = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
        return true;
      }
      int64_t number = 0;
      if (!NumberOf(op, &number)) {
        *error = which + " (" + op.bytes + ") is neither a number nor a variable's name";
        return false;
      }
      if (value) *value = number;
      if (kind == 'w') {
        // Signed and unsigned spellings are both taken, so -1 and 65535 write the same two bytes,
        // FF FF.
        if (number < -32768 || number > 65535) {
          *error = which + " does not fit 16 bits";
          return false;
        }
        w_->Word(static_cast<uint16_t>(number & 0xFFFF));
      } else {
        if (number < INT32_MIN || number > UINT32_MAX) {
          *error = which + " does not fit 32 bits";
          return false;
        }
        w_->Int(static_cast<int32_t>(static_cast<uint32_t>(number & 0xFFFFFFFF)));
      }
      return true;
    };
    for (const char* p = layout; *p; ++p) {
      int64_t first = 0;
      switch (*p) {
        case 'B':
          if (!take('s', &first)) return false;
          if ((first == '+' || first == '*') && (!take('i') || !take('i'))) return false;
          break;
        case 'L': {
          // L takes all operands that are left, so it has to be the last letter of a layout. With
          // "yes" "no" it writes the count 2 and then both strings; with none it writes just the
          // count 0.
          const size_t n = ops.size() - next;
          if (n > 65535) {
            *error = "too many strings";
            return false;
          }
          w_->Word(static_cast<uint16_t>(n));
          for (size_t k = 0; k < n; ++k)
            if (!take('s')) return false;
          break;
        }
        case 'T':
          // transition 4 5 1 writes the words 4 and 5 and then 1 as an i32, while for transition 1
          // 5 the layout ends after the 5.
          if (!take('w', &first) || !take('w')) return false;
          if (first == 4 && !take('i')) return false;
          break;
        case 'F':
          if (!take('i', &first)) return false;
          if (first >= 0 && first <= 2 && !take('i')) return false;
          break;
        default:
          if (!take(*p)) return false;
      }
    }
    // By now the operands are already in the writer. That does no harm, because AssembleScript
    // gives up on the first error and never calls Finish.
    if (next != ops.size()) {
      *error = "too many operands";
      return false;
    }
    return true;
  }

 private:
  ScriptWriter* w_;
};

int FindOp(const ScriptOp* table, int count, const std::string& name) {
  // The index found is the opcode or command number itself, so the tables' order matters. Unused
  // entries have a null name, which must be tested before the comparison.
  for (int n = 0; n < count; ++n)
    if (table[n].name && name == table[n].name) return n;
  return -1;
}

// Inline text in code page 932: its first word must not read as an opcode.
bool AppendText(ScriptWriter& w, const std::string& text, std::string* error) {
  if (text.find('\0') != std::string::npos) {
    *error = "a text holds a zero byte";
    return false;
  }
  // The first word, the text's zero included, must read as a value above 47.
  const unsigned first = text.empty() ? 0 : static_cast<uint8_t>(text[0]) | (text.size() > 1 ? static_cast<uint8_t>(text[1]) : 0) << 8;
  // The low byte comes first: "A" alone reads as 65 and passes, but a lone newline reads as 10 and
  // would be taken for an opcode. An empty text gives 0 and is refused as well.
  if (first <= 47) {
    *error = "a text must begin with two bytes that read as a value above 47";
    return false;
  }
  w.Text(text);
  return true;
}

bool AssembleText(ScriptWriter& w, const std::string& utf8, std::string* error) {
  bool ok = true;
  const std::string text = ToCp932(utf8, &ok);
  if (!ok) {
    *error = "the text holds a character that code page 932 does not have";
    return false;
  }
  return AppendText(w, text, error);
}

// The order of the tests matters: a leading '#', ':' or '>' settles the line before any word is
// cut out, then the word's last character is tried, and only then the opcode names. A blank or
// comment line succeeds and writes nothing.
bool AssembleLine(ScriptWriter& w, const std::string& line, std::string* error) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (start >= line.size() || line[start] == '#') return true;
  if (line[start] == ':') {
    bool ok = true;
    // This form keeps everything up to the end of the line, blanks and '#' included, which is why
    // DisassembleScript writes its labels this way.
    const std::string name = ToCp932(line.substr(start + 1), &ok);
    if (!ok || name.empty() || name.find('\0') != std::string::npos) {
      *error = "a label needs a name";
      return false;
    }
    w.Label(name);
    return true;
  }
  if (line[start] == '>') {
    size_t from = start + 1;
    // Drops one blank at most; further ones belong to the text, so a text that begins with a blank
    // comes back whole from TextLine's "> ".
    if (from < line.size() && line[from] == ' ') ++from;
    return AssembleText(w, line.substr(from), error);
  }
  size_t end = start;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  std::string word = line.substr(start, end - start);
  // NAME: alone on its line (a trailing comment aside) is a label too.
  if (word.size() > 1 && word.back() == ':') {
    // The rest is split only to see that nothing but a comment follows. With operands behind it
    // the word falls through and is looked up as an opcode, colon included.
    std::vector<Operand> rest;
    if (!SplitOperands(line, end, &rest, error)) return false;
    if (rest.empty()) {
      bool ok = true;
      const std::string name = ToCp932(word.substr(0, word.size() - 1), &ok);
      if (!ok) {
        *error = "the label's name holds a character that code page 932 does not have";
        return false;
      }
      w.Label(name);
      return true;
    }
  }
  // SPEAKER> TEXT
  if (word.size() > 1 && word.back() == '>') {
    bool ok = true;
    const std::string speaker = ToCp932(word.substr(0, word.size() - 1), &ok);
    if (!ok) {
      *error = "the speaker's name holds a character that code page 932 does not have";
      return false;
    }
    // Opcode 2 is "name". The speaker ends at the first blank, so a name that contains one needs a
    // line of its own with a quoted string.
    w.Op(2).String(speaker);
    size_t from = end;
    if (from < line.size() && line[from] == ' ') ++from;
    return AssembleText(w, line.substr(from), error);
  }
  Assembler a(&w);
  if (word == "sys") {
    size_t from = end;
    while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
    size_t to = from;
    while (to < line.size() && line[to] != ' ' && line[to] != '\t') ++to;
    const std::string command = line.substr(from, to - from);
    if (command.empty()) {
      *error = "sys needs a command";
      return false;
    }
    char* stop = nullptr;
    const long number = std::strtol(command.c_str(), &stop, 0);
    // A command that is a number throughout is used as it stands, which is how sys 6 reaches an
    // entry without a name; anything else is looked up.
    const int sub = *stop ? FindOp(kSystemCommands, 65, command) : static_cast<int>(number);
    if (sub < 0 || sub > 65535) {
      *error = "unknown system command \"" + command + "\"";
      return false;
    }
    std::vector<Operand> ops;
    if (!SplitOperands(line, to, &ops, error)) return false;
    w.System(static_cast<uint16_t>(sub));
    // Numbers from 65 up have no layout, so an operand given to one is reported as too many.
    return a.Emit(sub < 65 ? kSystemCommands[sub].operands : "", ops, error);
  }
  std::vector<Operand> ops;
  if (!SplitOperands(line, end, &ops, error)) return false;
  if (word == "text") {
    // A bare word is refused because its bytes have not been converted to code page 932.
    if (ops.size() != 1 || !ops[0].quoted) {
      *error = "text takes one string";
      return false;
    }
    return AppendText(w, ops[0].bytes, error);
  }
  int op = FindOp(kScriptOps, 48, word);
  // Aliases are tried only when no full name matched; jeq gives 13 and from there shares the
  // layout of jump_eq.
  for (const auto& alias : kScriptOpAliases)
    if (op < 0 && word == alias.name) op = alias.opcode;
  if (op < 0) {
    *error = "unknown opcode \"" + word + "\"";
    return false;
  }
  w.Op(static_cast<uint16_t>(op));
  return a.Emit(kScriptOps[op].operands, ops, error);
}

// --- Disassembling ----------------------------------------------------------------------------

// A string as the text form quotes it: as UTF-8 where it converts both ways, else with the
// bytes beyond ASCII as \xHH.
std::string Quote(const std::string& bytes) {
  bool ok = true;
  const std::string utf8 = win::codepage::Cp932ToUtf8(bytes, &ok);
  bool back = true;
  // Two codes in code page 932 can stand for one character, so converting to UTF-8 is not enough:
  // only a string that comes back byte for byte may be shown as characters.
  const bool clean = ok && ToCp932(utf8, &back) == bytes && back;
  std::string out = "\"";
  auto put = [&out](unsigned char c) {
    char hex[8];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  };
  if (clean) {
    for (unsigned char c : utf8) put(c);
  } else {
    for (unsigned char c : bytes) {
      if (c >= 0x80) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      } else {
        put(c);
      }
    }
  }
  return out + "\"";
}

// Inline text: "> " with the text as it stands where that form gives the same bytes back.
std::string TextLine(const std::string& bytes) {
  bool ok = true;
  const std::string utf8 = win::codepage::Cp932ToUtf8(bytes, &ok);
  bool back = true;
  // A line break would end the item early, as the assembler works by lines. Such a text takes the
  // quoted form, where it is escaped, and so does one that ends in a blank.
  const bool plain = ok && ToCp932(utf8, &back) == bytes && back &&
                     utf8.find_first_of("\r\n") == std::string::npos && !utf8.empty() && utf8.back() != ' ' &&
                     utf8.back() != '\t';
  return plain ? "> " + utf8 : "text " + Quote(bytes);
}

// Reads operands from where the caller's reader stands, just behind the opcode, and appends them
// to the caller's line. Both the reader and the string are shared with DisassembleScript and must
// outlive this object.
class Disassembler {
 public:
  Disassembler(platform::ByteReader& r, std::string* out) : r_(r), out_(out) {}

  // Reads and writes the operands of a layout; false when the file ends inside them.
  bool Operands(const char* layout) {
    for (const char* p = layout; *p; ++p) {
      switch (*p) {
        case 'B': {
          const char* name = String();
          if (!name) return false;
          if ((name[0] == '+' || name[0] == '*') && (!Number('i') || !Number('i'))) return false;
          break;
        }
        case 'L': {
          // The count is read but not written out, since Emit gets it back from the number of
          // operands on the line.
          const uint16_t n = r_.U16();
          if (!r_.ok()) return false;
          for (int k = 0; k < n; ++k)
            if (!String()) return false;
          break;
        }
        case 'T': {
          int64_t kind = 0;
          if (!Number('w', &kind) || !Number('w')) return false;
          if (kind == 4 && !Number('i')) return false;
          break;
        }
        case 'F': {
          int64_t which = 0;
          if (!Number('i', &which)) return false;
          if (which >= 0 && which <= 2 && !Number('i')) return false;
          break;
        }
        case 's':
          if (!String()) return false;
          break;
        default:
          if (!Number(*p)) return false;
      }
    }
    return true;
  }

 private:
  const char* String() {
    const char* s = r_.CString();
    if (!s) return nullptr;
    *out_ += " " + Quote(s);
    return s;
  }
  bool Number(char kind, int64_t* value = nullptr) {
    // Words are shown signed: FF FF comes out as -1, which Emit accepts and writes as FF FF again.
    const int64_t v = kind == 'w' ? static_cast<int64_t>(r_.I16()) : static_cast<int64_t>(r_.I32());
    if (!r_.ok()) return false;
    *out_ += " " + std::to_string(v);
    if (value) *value = v;
    return true;
  }

  platform::ByteReader& r_;
  std::string* out_;
};

}  // namespace

bool DisassembleScript(const std::string& file, std::string* text, std::string* error) {
  platform::ByteReader r(file.data(), file.size());
  if (!r.Match("BSF1", 4) || !r.ok()) {
    *error = "not a script file (no \"BSF1\")";
    return false;
  }
  // The label table, in file order.
  std::vector<std::pair<std::string, uint32_t>> labels;
  // An empty name, that is a lone zero byte, ends the table.
  while (r.Has(1) && *r.here() != 0) {
    const char* name = r.CString();
    const uint32_t offset = r.U32();
    if (!r.ok()) break;
    labels.emplace_back(name, offset);
  }
  if (!r.ok() || !r.Has(1)) {
    *error = "the label table runs past the end of the file";
    return false;
  }
  r.Skip(1);
  // put_labels passes through the table once alongside the code, so offsets must not fall. Equal
  // ones are fine: several labels may mark one place.
  for (size_t k = 1; k < labels.size(); ++k)
    if (labels[k].second < labels[k - 1].second) {
      *error = "the labels are not in the order of the code";
      return false;
    }
  std::string out;
  size_t next_label = 0;
  // Writes the labels that stand at file offset at. It must run before each item; a label still
  // waiting with a smaller offset was passed over inside the previous item, or lies before the
  // code.
  auto put_labels = [&](size_t at) -> bool {
    while (next_label < labels.size() && labels[next_label].second <= at) {
      if (labels[next_label].second < at) {
        *error = "label \"" + labels[next_label].first + "\" points inside an item or before the code";
        return false;
      }
      // A label line holds its name as UTF-8 up to the end of the line.
      const std::string& name = labels[next_label].first;
      bool ok = true, back = true;
      const std::string utf8 = win::codepage::Cp932ToUtf8(name, &ok);
      if (!ok || ToCp932(utf8, &back) != name || !back || utf8.find_first_of("\r\n") != std::string::npos) {
        *error = "label " + Quote(name) + " has a name the text form cannot hold";
        return false;
      }
      out += ":" + utf8 + "\n";
      ++next_label;
    }
    return true;
  };
  Disassembler d(r, &out);
  while (r.remaining() > 0) {
    const size_t at = r.position();
    if (!put_labels(at)) return false;
    const uint16_t word = r.U16();
    if (!r.ok()) {
      *error = "a byte at " + std::to_string(at) + " is left over";
      return false;
    }
    if (word > 47) {
      // The two bytes just read are the start of the text itself, so go back and read it whole.
      r.Seek(at);
      const char* t = r.CString();
      if (!t) {
        *error = "the text at " + std::to_string(at) + " has no zero";
        return false;
      }
      // A zero byte alone reads as text only by the byte behind it, which the text form cannot say.
      if (!*t) {
        *error = "the empty text at " + std::to_string(at) + " has no text form";
        return false;
      }
      out += TextLine(t) + "\n";
      continue;
    }
    bool done = false;
    if (word == 0) {
      const uint16_t sub = r.U16();
      // If the sub-opcode itself is missing, done stays false and the error below reports the
      // command as cut off.
      if (r.ok()) {
        const bool named = sub < 65 && kSystemCommands[sub].name;
        out += "sys " + (named ? std::string(kSystemCommands[sub].name) : std::to_string(sub));
        done = d.Operands(sub < 65 ? kSystemCommands[sub].operands : "");
      }
    } else {
      out += kScriptOps[word].name;
      done = d.Operands(kScriptOps[word].operands);
    }
    if (!done) {
      *error = "the command at " + std::to_string(at) + " is cut off by the end of the file";
      return false;
    }
    out += "\n";
  }
  // A label may also stand at the very end, behind the last item, where the loop no longer looks.
  if (!put_labels(r.position())) return false;
  if (next_label < labels.size()) {
    *error = "label \"" + labels[next_label].first + "\" points past the end of the file";
    return false;
  }
  *text = out;
  return true;
}

// The file is built only after the last line, because label offsets depend on the size of the
// complete table; on an error *file is left untouched.
bool AssembleScript(const std::string& text, std::string* file, std::string* error) {
  ScriptWriter w;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline leaves the '\r' of a CRLF ending, which would otherwise become part of a text or
    // label.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string what;
    if (!AssembleLine(w, line, &what)) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    }
  }
  *file = w.Finish();
  return true;
}

}  // namespace tools
