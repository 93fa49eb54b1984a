#pragma once

class QCheckBox;

namespace tessary {

// Sizes the box's indicator from its font, so the box grows with the text and stays as easy to
// see and hit as its label. Call again whenever the box's font changes.
void fitCheckBoxIndicator(QCheckBox &box);

} // namespace tessary
