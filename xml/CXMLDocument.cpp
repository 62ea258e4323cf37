#include "xml/CXMLDocument.h"

#include <string_view>

#include "sys/Text.h"
#include "xml/XMLReferences.h"

namespace {

constexpr std::string_view kDefaultDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

enum class MarkupKind { Comment, CData, EndTag, SelfClosing, StartTag };

// One markup: text[begin] is its "<"; [begin, bodyEnd) is the markup without its
// closing ">" (or "]]>"), and next is the first byte after it.
struct Markup {
  size_t begin;
  size_t bodyEnd;
  size_t next;
  MarkupKind kind;
};

bool startsWith(std::string_view text, size_t pos, std::string_view prefix) {
  return text.substr(pos, prefix.size()) == prefix;
}

// Reads the markup at text[pos] == '<' that ends before limit. Comments and
// processing instructions end at the first ">", CDATA sections at "]]>", and tags
// at the first ">" outside double quotes, so a quoted ">" stays in its value.
bool readMarkup(std::string_view text, size_t pos, size_t limit, Markup& m) {
  std::string_view range = text.substr(0, limit);
  m.begin = pos;
  if (startsWith(range, pos, kCDataOpen)) {
    size_t close = range.find(kCDataClose, pos + kCDataOpen.size());
    if (close == std::string_view::npos) return false;
    m.bodyEnd = close;
    m.next = close + kCDataClose.size();
    m.kind = MarkupKind::CData;
    return true;
  }
  if (startsWith(range, pos, "<!--") || startsWith(range, pos, "<?")) {
    size_t close = range.find('>', pos + 1);
    if (close == std::string_view::npos) return false;
    m.bodyEnd = close;
    m.next = close + 1;
    m.kind = MarkupKind::Comment;
    return true;
  }
  bool quoted = false;
  size_t close = pos + 1;
  for (; close < range.size(); ++close) {
    if (range[close] == '"') {
      quoted = !quoted;
    } else if (range[close] == '>' && !quoted) {
      break;
    }
  }
  if (close >= range.size()) return false;
  m.bodyEnd = close;
  m.next = close + 1;
  if (startsWith(range, pos, "</")) {
    m.kind = MarkupKind::EndTag;
  } else if (range[close - 1] == '/') {
    m.kind = MarkupKind::SelfClosing;
  } else {
    m.kind = MarkupKind::StartTag;
  }
  return true;
}

// Builds an element from its tag text (the markup without ">"). Attribute values
// are delimited by double quotes only; a blank before "=" belongs to the name.
std::unique_ptr<CXMLElement> elementFromTag(std::string_view tag, CXMLElement* parent) {
  size_t p = 0;
  while (p < tag.size() && tag[p] == '<') ++p;
  size_t nameStart = p;
  while (p < tag.size() && tag[p] != ' ' && tag[p] != '\t' && tag[p] != '/' && tag[p] != '>' && tag[p] != '"') ++p;
  auto element = std::make_unique<CXMLElement>(EncodeReferences(tag.substr(nameStart, p - nameStart)), parent);
  for (;;) {
    while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
    if (p >= tag.size() || tag[p] == '/' || tag[p] == '>') break;
    size_t equals = tag.find('=', p);
    if (equals == std::string_view::npos) break;
    size_t valueStart = equals + 1;
    if (valueStart < tag.size() && tag[valueStart] == '"') ++valueStart;
    size_t valueEnd = tag.find('"', valueStart);
    if (valueEnd == std::string_view::npos) break;
    element->AddAttribute(std::string(tag.substr(p, equals - p)), std::string(tag.substr(valueStart, valueEnd - valueStart)));
    p = valueEnd + 1;
  }
  return element;
}

class Parser {
 public:
  Parser(std::string_view text, CXMLDocument& doc) : text_(text), doc_(doc) {}

  // Parses [begin, end) below parent (null at the top level). Returns the last
  // element made from a start tag at this level, else the first self-closing one.
  CXMLElement* parseRange(size_t begin, size_t end, CXMLElement* parent, int depth) {
    CXMLElement* lastStarted = nullptr;
    CXMLElement* firstSelfClosing = nullptr;
    std::unique_ptr<CXMLElement> pending;  // made from a start tag, attached at its end tag
    size_t pos = begin;
    for (;;) {
      size_t lt = text_.substr(0, end).find('<', pos);
      if (lt == std::string_view::npos) {
        addText(parent, pos, end);
        break;
      }
      addText(parent, pos, lt);
      Markup m{};
      if (!readMarkup(text_, lt, end, m)) break;
      std::string_view body = text_.substr(m.begin, m.bodyEnd - m.begin);
      switch (m.kind) {
        case MarkupKind::Comment:
          addComment(parent, body);
          break;
        case MarkupKind::CData:
          if (parent != nullptr) parent->AddCData(std::string(body.substr(kCDataOpen.size())));
          break;
        case MarkupKind::EndTag:
          if (pending) attach(parent, std::move(pending));
          break;
        case MarkupKind::SelfClosing: {
          CXMLElement* element = attach(parent, elementFromTag(body, parent));
          if (firstSelfClosing == nullptr) firstSelfClosing = element;
          break;
        }
        case MarkupKind::StartTag: {
          Markup close{};
          if (depth >= CXMLDocument::kMaxDepth || !findMatchingEnd(lt, end, close)) {
            doc_.SetStatus(CXMLDocument::kStatusUnclosedElement);
            return lastStarted != nullptr ? lastStarted : firstSelfClosing;
          }
          pending = elementFromTag(body, parent);
          lastStarted = pending.get();
          parseRange(m.next, close.begin, pending.get(), depth + 1);
          // The matching end tag is read next and attaches the element.
          pos = close.begin;
          continue;
        }
      }
      pos = m.next;
    }
    return lastStarted != nullptr ? lastStarted : firstSelfClosing;
  }

 private:
  // Finds the end tag that closes the start tag at text[start], counting nested
  // start and end tags; other markups do not count.
  bool findMatchingEnd(size_t start, size_t end, Markup& close) const {
    int open = 0;
    size_t pos = start;
    for (;;) {
      size_t lt = text_.substr(0, end).find('<', pos);
      if (lt == std::string_view::npos) return false;
      Markup m{};
      if (!readMarkup(text_, lt, end, m)) return false;
      if (m.kind == MarkupKind::StartTag) {
        ++open;
      } else if (m.kind == MarkupKind::EndTag && --open == 0) {
        close = m;
        return true;
      }
      pos = m.next;
    }
  }

  CXMLElement* attach(CXMLElement* parent, std::unique_ptr<CXMLElement> element) {
    CXMLElement* raw = element.get();
    if (parent != nullptr) {
      parent->AppendChild(std::move(element));
    } else {
      doc_.AdoptTopLevel(std::move(element));
    }
    return raw;
  }

  void addText(CXMLElement* parent, size_t from, size_t to) {
    if (parent == nullptr || to <= from) return;
    std::string_view text = sys::trimmed(text_.substr(from, to - from));
    if (!text.empty()) parent->AddText(std::string(text));
  }

  // A comment or processing instruction: its content runs from the markup's fifth
  // byte to two bytes before its ">" ("<!-- x --" gives " x ").
  void addComment(CXMLElement* parent, std::string_view body) {
    std::string content = body.size() > 6 ? std::string(body.substr(4, body.size() - 6)) : std::string();
    if (parent != nullptr) {
      parent->AddComment(std::move(content));
    } else {
      doc_.MutableDeclaration().AddComment(std::move(content));
    }
  }

  std::string_view text_;
  CXMLDocument& doc_;
};

}  // namespace

CXMLElement* CXMLDocument::AdoptTopLevel(std::unique_ptr<CXMLElement> element) {
  topLevel_.push_back(std::move(element));
  return topLevel_.back().get();
}

void CXMLDocument::Load(const char* source) {
  status_ = kStatusNormal;
  declaration_ = CXMLDeclaration();
  root_ = nullptr;
  topLevel_.clear();

  const std::string text = source != nullptr ? std::string(source) : std::string();
  size_t start = 0;
  if (text.empty()) {
    status_ = kStatusNoDeclarationOrElement;
    declaration_.SetText(std::string(kDefaultDeclaration));
  } else {
    size_t declarationEnd = text.find("?>");
    if (declarationEnd != std::string::npos) {
      start = declarationEnd + 2;
      declaration_.SetText(text.substr(0, start));
    } else {
      status_ = kStatusNoDeclarationOrElement;
      declaration_.SetText(std::string(kByteOrderMark) + std::string(kDefaultDeclaration));
    }
    size_t lt = text.find('<', start);
    if (lt != std::string::npos) {
      root_ = Parser(text, *this).parseRange(lt, text.size(), nullptr, 0);
    }
  }
  if (root_ == nullptr) {
    if (status_ == kStatusNormal) status_ = kStatusNoDeclarationOrElement;
    root_ = AdoptTopLevel(std::make_unique<CXMLElement>("root", nullptr));
  }
}
