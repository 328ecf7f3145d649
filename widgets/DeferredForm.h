#pragma once

#include <functional>
#include <memory>

// A window's widget tree from its Designer form, built the first time it is
// needed (the window is shown, or code reaches for a widget) rather than when
// the window object is created: start-up creates every window but shows only
// the main one, and should pay only for that one.
template <class Form> class DeferredForm {
public:
    // setUp runs once, on the window, right after the form's setupUi.
    template <class Window>
    DeferredForm(Window* window, std::function<void()> setUp)
        : setupUi_([window](Form& form) { form.setupUi(window); }), setUp_(std::move(setUp)) {}

    DeferredForm(const DeferredForm&) = delete;
    DeferredForm& operator=(const DeferredForm&) = delete;

    bool built() const { return form_ != nullptr; }

    Form& get() {
        if (!form_) {
            form_ = std::make_unique<Form>();
            setupUi_(*form_);
            setUp_();
        }
        return *form_;
    }
    Form* operator->() { return &get(); }

private:
    std::function<void(Form&)> setupUi_;
    std::function<void()> setUp_;
    std::unique_ptr<Form> form_;
};
