// The controls of the UI layer. Each is a real child window whose window text
// is its caption (for a gauge, the text it shows), created from a plain struct
// of arguments; events are std::function members.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "ui/Markup.h"
#include "ui/Window.h"

namespace kx::ui {

// A container with a background colour: the top panel, tab pages, the status
// strip. It passes its children's notifications back to them.
class Panel : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    COLORREF background = RGB(255, 255, 255);
    std::wstring text;       // for accessibility tools; not painted
    bool topBorder = false;  // a thin line along the top edge
    bool visible = true;
  };
  explicit Panel(const CreateArgs& args);
  COLORREF Background() const override { return background_; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  COLORREF background_;
  bool topBorder_;
};

class Label : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    std::wstring text;
    UINT align = DT_LEFT;  // DT_LEFT, DT_CENTER or DT_RIGHT
    bool bold = false;
    bool framed = false;  // a thin frame around the text
    int pointSize = 9;
    COLORREF color = 0xFFFFFFFF;  // default text colour when left so
    bool wrap = false;
    std::wstring face;  // a face of its own; empty: the skin's
    int pixelSize = 0;  // the design size in pixels at 96 DPI instead of pointSize
  };
  explicit Label(const CreateArgs& args);
  void SetColor(COLORREF color);
  bool Wraps() const { return args_.wrap; }
  UINT Alignment() const { return args_.align; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  RECT TextRect() const;
  UINT TextFlags() const;
  HFONT CaptionFont(HDC dc) const;
  CreateArgs args_;
};

class Button : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    std::wstring text;
    bool isDefault = false;
    bool enabled = true;
    bool accent = false;  // the call-to-action look
  };
  explicit Button(const CreateArgs& args);
  std::function<void()> onClick;
  void OnCommand(WORD code) override;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void OnPaint(HDC dc, const RECT& client) override;
  HFONT CaptionFont() const;
  bool accent_;
  bool hot_ = false;
};

class CheckBox : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    std::wstring text;
    bool checked = false;
  };
  explicit CheckBox(const CreateArgs& args);
  bool Checked() const;
  void SetChecked(bool checked);
  std::function<void()> onClick;
  void OnCommand(WORD code) override;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void OnPaint(HDC dc, const RECT& client) override;
  HFONT CaptionFont() const;
};

// A titled frame holding a list of check boxes ("check group").
class CheckGroup : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    std::wstring title;
    std::vector<std::wstring> items;
    int firstRow = 26;  // top of the first box, below the title
    int rowStep = 24;
  };
  explicit CheckGroup(const CreateArgs& args);
  size_t Count() const { return items_.size(); }
  bool Checked(size_t index) const;
  void SetChecked(size_t index, bool checked);
  CheckBox& Item(size_t index) { return *items_.at(index); }
  COLORREF Background() const override;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  std::vector<std::unique_ptr<CheckBox>> items_;
};

class ComboBox : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;      // height: the closed box; the list drops below
    std::wstring text;  // accessible name
  };
  explicit ComboBox(const CreateArgs& args);
  void Add(const std::wstring& item);
  int Count() const;
  std::wstring ItemText(int index) const;
  int IndexOf(const std::wstring& item) const;
  int SelectedIndex() const;
  void SetSelectedIndex(int index);
  std::function<void()> onChange;
  void OnCommand(WORD code) override;
};

// Horizontal gauge: shows either a text of its own or its percentage.
class Gauge : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    int min = 0, max = 100, value = 0;
    bool showPercent = true;  // false: shows the text given with SetShownText
  };
  explicit Gauge(const CreateArgs& args);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Value() const { return value_; }
  void SetMax(int max);
  void SetValue(int value);
  void SetShownText(const std::wstring& text);
  int Percent() const;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  void UpdateWindowText();
  int min_, max_, value_;
  bool showPercent_;
  std::wstring shownText_;
};

// Vertical 3-D percentage bar (0..100), the percentage printed in it.
class Bar3D : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
  };
  explicit Bar3D(const CreateArgs& args);
  int Value() const { return value_; }
  void SetValue(int value);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  int value_ = 0;
};

// The blinking indicator light.
class Led : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    UINT intervalMs = 500;
    COLORREF onColor = RGB(40, 200, 80);
  };
  explicit Led(const CreateArgs& args);
  bool Active() const { return active_; }
  // Active: blinks between on and off; inactive: stops, keeping its colour.
  void SetActive(bool active);
  bool Lit() const { return lit_; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  UINT interval_;
  COLORREF onColor_;
  bool active_ = false;
  bool lit_ = true;
};

// A picture: owns a copy of a bitmap, drawn as is or stretched.
class Picture : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    bool stretch = false;
    std::wstring text;  // accessible name
  };
  explicit Picture(const CreateArgs& args);
  void SetBitmap(UniqueBitmap bitmap);
  HBITMAP Bitmap() const { return bitmap_.get(); }
  // Called to paint the picture when no bitmap is set (procedural pictures),
  // with the picture's DPI to scale the drawing by.
  std::function<void(HDC, const RECT&, int dpi)> onPaint;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  bool stretch_;
  UniqueBitmap bitmap_;
};

// A label with the small markup of ui/Markup.h; its window text is the plain text.
class RichLabel : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;
    std::wstring markup;
    int pointSize = 9;
    COLORREF color = 0xFFFFFFFF;
  };
  explicit RichLabel(const CreateArgs& args);
  void SetMarkup(const std::wstring& markup);
  const std::vector<MarkupRun>& Runs() const { return runs_; }
  // Width and height the text takes, wrapped as it is painted.
  SIZE TextExtent();
  std::function<void(const std::wstring& link)> onLink;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;

 private:
  struct Hit {
    RECT rc;
    std::wstring link;
  };
  // Lays the runs out in the label's width; returns the extent they take.
  SIZE Paint(HDC dc, bool measureOnly);
  std::vector<MarkupRun> runs_;
  std::vector<Hit> hits_;
  int pointSize_;
  COLORREF color_;
};

// Tab headers; each tab shows one Panel (its page) and hides the others.
class PageControl : public Window {
 public:
  struct CreateArgs {
    HWND parent = nullptr;
    Bounds bounds;  // the header strip; pages lie below it
    int pageHeight = 0;
  };
  explicit PageControl(const CreateArgs& args);
  // Adds tabs, fitted to the strip once for all of them. A page's panel is
  // made when it is first shown or asked for: a page nobody opens costs no
  // window.
  void AddPages(const std::vector<std::wstring>& captions);
  size_t PageCount() const { return pages_.size(); }
  Panel& Page(size_t index);
  int ActivePage() const;
  void SetActivePage(int index);
  LRESULT OnNotify(NMHDR* hdr) override;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void OnPaint(HDC dc, const RECT& client) override;
  struct TabFit {
    int points;
    int padding;  // each side of a caption
  };
  void FitTabs();
  // The largest font from fromPoints down whose padding, by measure, stays
  // at least the least allowed; the smallest font when none does.
  TabFit MeasureFit(const std::vector<std::wstring>& captions, int fromPoints) const;
  void ApplyFit(const TabFit& fit);
  bool LastTabFits() const;
  std::wstring Caption(int index) const;
  std::vector<std::wstring> Captions() const;
  Bounds bounds_;
  int pageHeight_;
  int fontPoints_ = 9;
  bool fitting_ = false;
  std::vector<std::unique_ptr<Panel>> pages_;  // one a tab, null until first needed
};

}  // namespace kx::ui
