#include "records/RecordPrinting.hpp"

#include "platform/Environment.hpp"

namespace tarvolin::records {

namespace {

using Json = nlohmann::json;

constexpr char kCutMark[] = "...";

// Writes JSON text until the length is reached; from then on every call does nothing.
class BoundedWriter {
 public:
  BoundedWriter(std::size_t depth, std::size_t length) : depth_(depth), length_(length) {}

  // `level`: the arrays and objects around the value. The recursion ends at the depth.
  void write(const Json& value, std::size_t level) {
    if (full_) return;
    if (value.is_object() || value.is_array()) return writeStructure(value, level);
    if (value.is_string()) return writeText(value.get_ref<const std::string&>());
    append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  std::string take() && { return std::move(text_); }

 private:
  void writeStructure(const Json& value, std::size_t level) {
    const bool object = value.is_object();
    const char* open = object ? "{" : "[";
    const char* close = object ? "}" : "]";
    if (value.empty()) return append(object ? "{}" : "[]");
    if (level >= depth_) return append(object ? "{...}" : "[...]");
    append(open);
    bool first = true;
    for (auto it = value.begin(); it != value.end() && !full_; ++it) {
      if (!first) append(",");
      first = false;
      if (object) {
        writeText(it.key());
        append(":");
      }
      write(it.value(), level + 1);
    }
    append(close);
  }

  void writeText(const std::string& text) {
    // Escaping never shortens a text, so what lies past the room left is never shown.
    const std::size_t room = length_ - text_.size();
    const Json shown = text.size() > room ? Json(text.substr(0, room)) : Json(text);
    append(shown.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  void append(std::string_view piece) {
    if (full_) return;
    if (text_.size() + piece.size() <= length_) {
      text_ += piece;
      return;
    }
    // Every piece is valid UTF-8: the cut steps back to the start of a character.
    std::size_t cut = length_ - text_.size();
    while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
    text_ += piece.substr(0, cut);
    text_ += kCutMark;
    full_ = true;
  }

  const std::size_t depth_;
  const std::size_t length_;
  std::string text_;
  bool full_ = false;
};

}  // namespace

std::string boundedJsonText(const nlohmann::json& value, std::size_t depth, std::size_t length) {
  BoundedWriter writer(depth, length);
  writer.write(value, 0);
  return std::move(writer).take();
}

void printRecord(std::string_view name, const nlohmann::json& dictionary) {
  std::string line(name);
  line += ' ';
  line += boundedJsonText(dictionary);
  platform::Environment::current().console()->printLine(line);
}

}  // namespace tarvolin::records
