// The focus scope around a remote view: it holds the keyboard focus and
// hands every key to the session's input model. No input method composes
// (a dead key arrives as a key of its own), Tab never moves the focus, and
// no shortcut, action or mnemonic of the window takes a key while it has
// the focus.
#pragma once

#include "input/key_usage.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace quillon::input {

class InputModel;

class RawKeyFocusScope : public QWidget
{
    Q_OBJECT

public:
    using FocusChanged = std::function<void(bool hasFocus)>;

    // The child is shown filling the scope.
    RawKeyFocusScope(std::shared_ptr<InputModel> model, QWidget *child, QWidget *parent = nullptr,
                     NativeKeyCodes codes = platformNativeKeyCodes());
    ~RawKeyFocusScope() override;

    void setFocusChanged(FocusChanged callback) { m_focusChanged = std::move(callback); }
    const std::shared_ptr<InputModel> &model() const { return m_model; }
    // The owner told the model the pointer left itself, or must not tell it.
    void forgetEntered() { m_entered = false; }

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void focusChanged(bool in);

    std::shared_ptr<InputModel> m_model;
    NativeKeyCodes m_codes;
    FocusChanged m_focusChanged;
    bool m_entered = false;
};

} // namespace quillon::input
