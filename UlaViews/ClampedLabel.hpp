#pragma once
// ClampedLabel: a text that wraps to the label's width, at word boundaries
// where it can and anywhere inside a word too long for a line (a file name,
// an address), over at most a given number of lines; a text that needs more
// ends its last line with "…" and has the whole text as tool tip (the first
// 4,096 characters of an endless one). Its
// height follows its width, so it never asks its layout for the width of
// its whole text, and a narrow pane never cuts it off.
//
// The lines are a pure function of text, font, width and line count
// (clampedText), so they are tested without a window.

#include <QLabel>

class QFont;

namespace ula::views {

struct ClampedText {
    QString shown; ///< the lines joined with "\n", the last one elided when the text goes on
    int lines = 0;
    bool elided = false;
};

/// `text` laid out in lines of at most `width` pixels in `font`, at most
/// `maxLines` of them. Line breaks in the text are kept.
ClampedText clampedText(const QString& text, const QFont& font, int width, int maxLines);

class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    ClampedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    const QString& fullText() const { return full; }
    bool isElided() const { return elided; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// The lines for the label's own width, shown now.
    void fit();

    QString full;
    int maxLines;
    bool elided = false;
    mutable int measuredWidth = -1; ///< the width heightForWidth last measured, and its answer
    mutable int measuredHeight = 0;
};

} // namespace ula::views
