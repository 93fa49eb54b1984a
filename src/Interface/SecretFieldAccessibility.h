#pragma once

class QLineEdit;

namespace tessary {

// Keeps the characters of a secret field off the accessibility bus.
//
// Qt's line edit reports every typed, deleted or replaced text in its accessibility events as
// it is, whatever its echo mode, and screen readers speak those texts. Fields that hold keys
// and passwords go through `protect`, which sets the password echo mode and installs, once, an
// update filter that replaces the texts of such events of any non-normal-echo line edit with
// as many bullets.
class SecretFieldAccessibility {
public:
    SecretFieldAccessibility() = delete;

    static void protect(QLineEdit &field);
    // The text a listener receives for `text` typed into a secret field.
    static QString masked(const QString &text);
};

} // namespace tessary
