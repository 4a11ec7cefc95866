#pragma once
// The alert view: a modal panel with a title, a message and buttons over a
// dimmed window. The cancel button (when given) has index 0, the other
// buttons follow in order. A tap on a button tells the delegate
// clickedButtonAtIndex, then willDismiss, then (after the alert is gone)
// didDismissWithButtonIndex. While an alert shows, nothing under it takes
// touches. Alerts shown while one is up wait their turn.
//
// The panel always lies inside the window, its buttons whole, however small
// the window and however long the message: a title and message taller than
// the room left above the buttons scroll (a drag or the wheel), and a
// resized window gets the panel laid out anew.
//
// A shown alert keeps itself alive until dismissed. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/delegate_ref.h"
#include "platform/ui/label.h"
#include "platform/ui/widgets.h"

namespace platform {

class AlertView;

class AlertViewDelegate : public Delegated {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(AlertView&, int /*index*/) {}
  virtual void willDismissWithButtonIndex(AlertView&, int /*index*/) {}
  virtual void didDismissWithButtonIndex(AlertView&, int /*index*/) {}
};

class AlertView : public View {
 public:
  AlertView(std::string title, std::string message, AlertViewDelegate* delegate,
            std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles);

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  AlertViewDelegate* delegate() const { return delegate_.get(); }
  // Not owned; held weakly (delegate_ref.h).
  void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
  int addButtonWithTitle(const std::string& title);
  std::string buttonTitleAtIndex(int index) const;
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  int cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int i) { cancelIndex_ = i; }
  int firstOtherButtonIndex() const;
  // The button the Return key answers: the cancel button, which is drawn as
  // the default (bold); without one, a lone button; else none (-1), so that
  // a key never picks one of several answers, a destructive one perhaps.
  int defaultButtonIndex() const;
  // The button the Escape key answers: the cancel button; without one, a
  // lone button (an alert that only tells something); else none (-1).
  int escapeButtonIndex() const;

  void show();
  // A visible alert only; one still waiting its turn is left waiting.
  void dismissWithClickedButtonIndex(int index, bool animated);
  // An alert waiting its turn leaves the queue unseen, its delegate told
  // nothing (what it would say is over); a visible one is left up.
  void withdraw();
  bool isVisible() const { return visible_; }
  // Shown and not dismissed or withdrawn: on screen or waiting its turn.
  bool isPending() const { return queued_; }

  // The alert on screen now, if any.
  static AlertView* visibleAlert();
  // Alerts shown or waiting.
  static size_t pendingAlertCount();

  void touchesBegan(const TouchSet&, const Event*) override {}
  void touchesMoved(const TouchSet&, const Event*) override {}
  void touchesEnded(const TouchSet&, const Event*) override {}
  void touchesCancelled(const TouchSet&, const Event*) override {}
  void layoutSubviews() override;

  // The panel, and the scroll view of its title and message (null until
  // shown).
  View* panel() const { return panel_.get(); }
  ScrollView* messageScrollView() const { return messageScroll_.get(); }

 private:
  void present();
  void buildPanel();

  std::string title_;
  std::string message_;
  DelegateRef<AlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  bool visible_ = false;
  bool queued_ = false;
  ViewPtr panel_;
  std::shared_ptr<ScrollView> messageScroll_;
  Size builtFor_;
};

}  // namespace platform
