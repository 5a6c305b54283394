/*
 * Turns rich-label markup into a flat list of styled text runs. ParseMarkup walks the string once
 * with a stack of Style values: a known opening tag pushes a copy of the top with one change, a
 * closing tag pops, and text gathers until a tag or line break flushes it as a run in the top
 * style. Attribute and ParseColor read the font colour and link target; Entity decodes the few
 * named entities.
 */
#include "ui/Markup.h"

#include <cwctype>
#include <optional>

namespace kx {
namespace {

struct Style {
  bool bold = false, italic = false, underline = false, hasColor = false;
  std::uint32_t color = 0;
  std::wstring link;
};

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Value of attribute name in a tag body such as: font color="#ff0000"
std::optional<std::wstring> Attribute(const std::wstring& body, const std::wstring& name) {
  // Names are matched case-blind in a lowered copy of the same length, while values are cut from
  // the original so their case survives.
  std::wstring lower = Lower(body);
  size_t pos = 0;
  while ((pos = lower.find(name, pos)) != std::wstring::npos) {
    // A match counts only after whitespace, so the name inside a longer word is skipped.
    bool startOk = pos > 0 && std::iswspace(lower[pos - 1]);
    size_t p = pos + name.size();
    while (p < lower.size() && std::iswspace(lower[p])) ++p;
    if (!startOk || p >= lower.size() || lower[p] != L'=') {
      pos = p;
      continue;
    }
    ++p;
    while (p < lower.size() && std::iswspace(lower[p])) ++p;
    if (p >= body.size()) return std::wstring();
    wchar_t quote = body[p];
    if (quote == L'"' || quote == L'\'') {
      // An unclosed quote takes the rest of the body.
      size_t end = body.find(quote, p + 1);
      return body.substr(p + 1, end == std::wstring::npos ? std::wstring::npos : end - p - 1);
    }
    size_t end = p;
    while (end < body.size() && !std::iswspace(body[end])) ++end;
    return body.substr(p, end - p);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ParseColor(const std::wstring& value) {
  static const struct {
    const wchar_t* name;
    std::uint32_t rgb;
  } kNamed[] = {{L"black", 0x000000}, {L"white", 0xFFFFFF},  {L"red", 0xFF0000},  {L"green", 0x008000},
                {L"lime", 0x00FF00},  {L"blue", 0x0000FF},   {L"navy", 0x000080}, {L"maroon", 0x800000},
                {L"gray", 0x808080},  {L"yellow", 0xFFFF00}, {L"teal", 0x008080}, {L"purple", 0x800080}};
  std::wstring v = Lower(value);
  std::uint32_t rgb = 0;
  // Six hex digits, any case: #FF0000 builds 0xFF0000, returned as COLORREF 0x0000FF.
  if (v.size() == 7 && v[0] == L'#') {
    for (size_t i = 1; i < 7; ++i) {
      wchar_t c = v[i];
      int d = (c >= L'0' && c <= L'9') ? c - L'0' : (c >= L'a' && c <= L'f') ? c - L'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      rgb = rgb * 16 + static_cast<std::uint32_t>(d);
    }
  } else {
    bool found = false;
    for (const auto& n : kNamed) {
      if (v == n.name) {
        rgb = n.rgb;
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  // RGB to COLORREF (0x00BBGGRR).
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

wchar_t Entity(const std::wstring& name) {
  if (name == L"lt") return L'<';
  if (name == L"gt") return L'>';
  if (name == L"amp") return L'&';
  if (name == L"quot") return L'"';
  if (name == L"nbsp") return L'\u00A0';
  return 0;
}

}  // namespace

// Example: "<b>a</b>\nb" gives run "a" bold, a line-break run, then run "b" plain.
std::vector<MarkupRun> ParseMarkup(const std::wstring& markup) {
  std::vector<MarkupRun> runs;
  std::vector<Style> stack{Style{}};
  std::wstring text;

  auto flush = [&] {
    if (text.empty()) return;
    const Style& s = stack.back();
    runs.push_back({text, false, s.bold, s.italic, s.underline, s.hasColor, s.color, s.link});
    text.clear();
  };
  auto lineBreak = [&] {
    flush();
    MarkupRun br;
    br.lineBreak = true;
    runs.push_back(br);
  };

  for (size_t i = 0; i < markup.size(); ++i) {
    wchar_t c = markup[i];
    if (c == L'\r') continue;
    if (c == L'\n') {
      lineBreak();
      continue;
    }
    if (c == L'&') {
      size_t semi = markup.find(L';', i);
      // An entity has at most 5 letters between & and ;, as in &nbsp;; anything longer, or an
      // unknown name, keeps the & as text.
      if (semi != std::wstring::npos && semi - i <= 6) {
        if (wchar_t e = Entity(Lower(markup.substr(i + 1, semi - i - 1)))) {
          text += e;
          i = semi;
          continue;
        }
      }
      text += c;
      continue;
    }
    if (c != L'<') {
      text += c;
      continue;
    }
    size_t close = markup.find(L'>', i);
    if (close == std::wstring::npos) {  // a lone "<" is text
      text += c;
      continue;
    }
    std::wstring body = markup.substr(i + 1, close - i - 1);
    i = close;
    bool closing = !body.empty() && body[0] == L'/';
    std::wstring name = Lower(body.substr(closing ? 1 : 0));
    // The name ends at a space, tab or slash, so <br/> and <font color=...> give br and font.
    name = name.substr(0, name.find_first_of(L" \t/"));
    if (name == L"br") {
      lineBreak();
      continue;
    }
    // Unknown tags vanish without splitting the current run.
    if (name != L"b" && name != L"i" && name != L"u" && name != L"font" && name != L"a") continue;
    flush();
    if (closing) {
      // A closing tag pops the newest style whatever its name; the base style always stays.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    Style s = stack.back();
    if (name == L"b") s.bold = true;
    if (name == L"i") s.italic = true;
    if (name == L"u") s.underline = true;
    if (name == L"font") {
      if (auto v = Attribute(body, L"color")) {
        if (auto rgb = ParseColor(*v)) {
          s.hasColor = true;
          s.color = *rgb;
        }
      }
    }
    if (name == L"a") {
      // A link without href still pushes an underlined style, with an empty target.
      s.link = Attribute(body, L"href").value_or(L"");
      s.underline = true;
    }
    stack.push_back(s);
  }
  flush();
  return runs;
}

std::wstring MarkupPlainText(const std::vector<MarkupRun>& runs) {
  std::wstring out;
  for (const auto& r : runs) out += r.lineBreak ? L"\r\n" : r.text;
  return out;
}

}  // namespace kx
