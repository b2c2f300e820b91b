/*
 * Stores the tint and signals a change only after the new value is in place.
 */
#include "UlaViewModels/ZizodElement.hpp"

namespace ula::viewmodels {

ZizodElement::ZizodElement(QObject* parent) : QObject(parent) {}

void ZizodElement::setTintColor(Color value) {
    if (tint == value) return;
    tint = value;
    Q_EMIT tintColorChanged();
}

} // namespace ula::viewmodels
