// The small HTML-like markup of rich labels: <b>, <i>, <u>, <br>,
// <font color="#rrggbb"|name>, <a href="...">, and the entities &lt; &gt; &amp;
// &quot; &nbsp;. Unknown tags are dropped; text is never lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

struct MarkupRun {
  std::wstring text;  // empty for a line break
  bool lineBreak = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool hasColor = false;
  std::uint32_t color = 0;  // 0x00BBGGRR, as COLORREF
  std::wstring link;        // target of an <a href>, empty otherwise
};

std::vector<MarkupRun> ParseMarkup(const std::wstring& markup);

// The text without markup, line breaks as CR LF: the window text of a rich label.
std::wstring MarkupPlainText(const std::vector<MarkupRun>& runs);

}  // namespace kx
