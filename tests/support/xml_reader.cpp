#include "tests/support/xml_reader.h"

#include <stdexcept>

namespace zura::test {

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  XmlElement Document() {
    SkipMisc();
    XmlElement root = Element({});
    SkipMisc();
    if (at_ != text_.size()) Fail("content after the root element");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("XML: " + what + " at offset " + std::to_string(at_));
  }

  bool StartsWith(const char* prefix) const {
    return text_.compare(at_, std::char_traits<char>::length(prefix), prefix) == 0;
  }

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }

  void SkipPast(const char* end) {
    const std::size_t found = text_.find(end, at_);
    if (found == std::string::npos) Fail(std::string("no ") + end);
    at_ = found + std::char_traits<char>::length(end);
  }

  // Space, comments and processing instructions between elements.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (StartsWith("<!--")) {
        SkipPast("-->");
      } else if (StartsWith("<?")) {
        SkipPast("?>");
      } else {
        return;
      }
    }
  }

  std::string Name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view(" \t\r\n/>=").find(text_[at_]) == std::string_view::npos) ++at_;
    if (at_ == start) Fail("a name expected");
    return text_.substr(start, at_ - start);
  }

  std::string Unescape(const std::string& raw) const {
    static const std::map<std::string, char> kEntities = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out.push_back(raw[i]);
        continue;
      }
      const std::size_t semicolon = raw.find(';', i);
      if (semicolon == std::string::npos) Fail("an unterminated entity");
      const auto entity = kEntities.find(raw.substr(i + 1, semicolon - i - 1));
      if (entity == kEntities.end()) Fail("an unknown entity");
      out.push_back(entity->second);
      i = semicolon;
    }
    return out;
  }

  XmlElement Element(std::map<std::string, std::string> namespaces) {
    if (!StartsWith("<")) Fail("an element expected");
    ++at_;
    const std::string qualified = Name();
    XmlElement element;
    for (;;) {
      SkipSpace();
      if (StartsWith("/>") || StartsWith(">")) break;
      const std::string attribute = Name();
      SkipSpace();
      if (!StartsWith("=")) Fail("= expected");
      ++at_;
      SkipSpace();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) Fail("a quoted value expected");
      const char quote = text_[at_++];
      const std::size_t end = text_.find(quote, at_);
      if (end == std::string::npos) Fail("an unterminated value");
      if (element.attributes.contains(attribute)) Fail("a repeated attribute");
      element.attributes[attribute] = Unescape(text_.substr(at_, end - at_));
      at_ = end + 1;
      if (attribute == "xmlns") namespaces[""] = element.attributes[attribute];
      if (attribute.starts_with("xmlns:")) namespaces[attribute.substr(6)] = element.attributes[attribute];
    }
    const std::size_t colon = qualified.find(':');
    const std::string prefix = colon == std::string::npos ? "" : qualified.substr(0, colon);
    element.localName = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
    const auto ns = namespaces.find(prefix);
    if (ns == namespaces.end() && !prefix.empty()) Fail("an undeclared prefix");
    if (ns != namespaces.end()) element.ns = ns->second;
    if (StartsWith("/>")) {
      at_ += 2;
      return element;
    }
    ++at_;
    std::string text;
    for (;;) {
      if (at_ >= text_.size()) Fail("an unclosed element " + qualified);
      if (StartsWith("<!--")) {
        SkipPast("-->");
      } else if (StartsWith("</")) {
        at_ += 2;
        if (Name() != qualified) Fail("a mismatched end tag for " + qualified);
        SkipSpace();
        if (!StartsWith(">")) Fail("> expected");
        ++at_;
        break;
      } else if (StartsWith("<")) {
        element.children.push_back(Element(namespaces));
      } else {
        text.push_back(text_[at_++]);
      }
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    element.text = first == std::string::npos ? "" : Unescape(text.substr(first, last - first + 1));
    return element;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<const XmlElement*> XmlElement::Children(const std::string& childNs, const std::string& childName) const {
  std::vector<const XmlElement*> found;
  for (const auto& child : children) {
    if (child.ns == childNs && child.localName == childName) found.push_back(&child);
  }
  return found;
}

const XmlElement& XmlElement::Child(const std::string& childNs, const std::string& childName) const {
  const auto found = Children(childNs, childName);
  if (found.size() != 1) {
    throw std::runtime_error("XML: " + std::to_string(found.size()) + " elements " + childName + " in " + localName);
  }
  return *found.front();
}

XmlElement ParseXml(const std::string& document) { return Parser(document).Document(); }

}  // namespace zura::test
