#pragma once
// The busy overlay: wraps a content widget and, while loading, blurs it
// (radius 5), disables it and lays a busy indicator over its centre that
// fades in and out over 0.5 s. When loading ends the content is sharp and
// enabled at once. Main thread.

#include "UlaViewModels/Color.hpp"

#include <QPropertyAnimation>
#include <QWidget>

namespace ula::views {

class BusyIndicatorView;

class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    /// Takes `content` into the overlay (re-parented).
    BusyOverlay(QWidget* content, viewmodels::Color tintColor, double scale, QWidget* parent = nullptr);

    QWidget* content() const { return wrapped; }
    bool isLoading() const { return loading; }
    /// The indicator while it is shown; nullptr otherwise.
    BusyIndicatorView* indicator() const;

public Q_SLOTS:
    void setLoading(bool value);

private:
    QWidget* wrapped;
    QWidget* cover;
    BusyIndicatorView* spinner;
    QPropertyAnimation fade;
    bool loading = false;
};

/// `content` with the busy overlay around it, to put where the content was.
BusyOverlay* busy(QWidget* content, viewmodels::Color tintColor, double scale);

} // namespace ula::views
