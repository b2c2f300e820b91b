#pragma once
// UlaContentView: the kit's root view for hosts that have no style of their
// own. It owns a UlaStyle, created when the view is first shown, and reports
// the colour scheme it is shown in (light or dark, from its palette) to that
// style at that moment and at every change. Main thread.

#include "UlaViewModels/UlaStyle.hpp"

#include <QWidget>

#include <functional>
#include <memory>

namespace ula::views {

class UlaContentView : public QWidget {
    Q_OBJECT
public:
    /// Calls `content` once and shows what it returns.
    explicit UlaContentView(const std::function<QWidget*()>& content, QWidget* parent = nullptr);

    /// The view's style; nullptr until the view has been shown.
    viewmodels::UlaStyle* style() const { return ownStyle.get(); }

protected:
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<viewmodels::UlaStyle> ownStyle;
    viewmodels::ColorScheme reported = viewmodels::ColorScheme::light;
};

} // namespace ula::views
