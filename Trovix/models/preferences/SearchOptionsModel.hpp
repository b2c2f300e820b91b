#pragma once
// The Search pane's state: the start of a search after 1 to 5 characters,
// the coloured hit rectangles (shown, animated, scaled) and their two
// colours, the result limit (an index: 0..4 are 25, 100, 250, 500, 1000
// results, 5 is "No Limit"), and the 'edited' check box of the transcript
// with its colour. Values live in the settings store (StoredSettings) and
// the colours in the style. Turning the animation or the check box on or off
// is passed to the global state's mirrors at once (mirrors), so open views
// follow without reopening. Disabling a control never changes its value.
// Main thread.

#include "Trovix/models/preferences/StoredSettings.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QObject>
#include <QStringList>

#include <functional>

namespace trovix::models::preferences {

class SearchOptionsModel : public QObject {
    Q_OBJECT
public:
    struct Mirrors {
        std::function<void(bool)> animateOcrRects;
        std::function<void(bool)> checkBoxFuerBearbeitetEinblenden;
    };
    SearchOptionsModel(platform::SettingsStore& settings, style::PimStyle& style, Mirrors mirrors,
                       QObject* parent = nullptr);

    /// The choices of the result limit, in index order.
    static QStringList limitChoices();

    int startSearchCharacterCount() const;
    void setStartSearchCharacterCount(int count);
    bool showOcrRects() const;
    void setShowOcrRects(bool on);
    bool animateOcrRects() const;
    void setAnimateOcrRects(bool on);
    bool scaleAnimateOcrRects() const;
    void setScaleAnimateOcrRects(bool on);
    int limitSearchResultsCount() const;
    void setLimitSearchResultsCount(int index);
    bool checkBoxFuerBearbeitetEinblenden() const;
    void setCheckBoxFuerBearbeitetEinblenden(bool on);

    /// The animation toggle and the rectangles' colour: while shown.
    bool animationToggleEnabled() const { return showOcrRects(); }
    /// The scale toggle and the animated colour: while shown and animated.
    bool animationDetailsEnabled() const { return showOcrRects() && animateOcrRects(); }

    void resetOcrRectsColor();
    void resetAnimatedOcrRectsColor();

Q_SIGNALS:
    /// A value of the pane changed (here or elsewhere).
    void changed();

private:
    StoredSettings values;
    style::PimStyle& pimStyle;
    Mirrors mirrors;
};

} // namespace trovix::models::preferences
