// The rich label's markup: styles, colours, links, line breaks and entities,
// and text that is never lost to a malformed tag.
#include <gtest/gtest.h>

#include "ui/Markup.h"

namespace kx {
namespace {

TEST(Markup, StylesNestAndEndWithTheirTags) {
  auto runs = ParseMarkup(L"<b><font color=\"red\">IMPORTANT</font></b>: scan<br>now <i>please</i>");
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].text, L"IMPORTANT");
  EXPECT_TRUE(runs[0].bold);
  EXPECT_TRUE(runs[0].hasColor);
  EXPECT_EQ(runs[0].color, 0x0000FFu);  // red as COLORREF
  EXPECT_EQ(runs[1].text, L": scan");
  EXPECT_FALSE(runs[1].bold || runs[1].hasColor);
  EXPECT_TRUE(runs[2].lineBreak);
  EXPECT_EQ(runs[3].text, L"now ");
  EXPECT_TRUE(runs[4].italic);
  EXPECT_EQ(MarkupPlainText(runs), L"IMPORTANT: scan\r\nnow please");
}

TEST(Markup, ColoursLinksAndEntities) {
  auto runs = ParseMarkup(L"<font color='#1F4E8C'>a</font><a href=\"https://x.example/\">site</a>&lt;&amp;&gt;&nbsp;");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].color, 0x8C4E1Fu);
  EXPECT_EQ(runs[1].link, L"https://x.example/");
  EXPECT_TRUE(runs[1].underline);
  EXPECT_EQ(runs[2].text, L"<&>\u00A0");
}

TEST(Markup, MalformedMarkupKeepsTheText) {
  struct Case {
    const wchar_t* markup;
    const wchar_t* plain;
  } cases[] = {
      {L"a < b", L"a < b"},         // a lone "<" is text
      {L"<blink>x</blink>", L"x"},  // unknown tags are dropped, their text kept
      {L"</b></i>closing first", L"closing first"},
      {L"<font color=nonsense>y</font>", L"y"},
      {L"&unknown; &amp", L"&unknown; &amp"},
      {L"line\r\nbreak", L"line\r\nbreak"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkupPlainText(ParseMarkup(c.markup)), c.plain) << c.markup;
}

}  // namespace
}  // namespace kx
