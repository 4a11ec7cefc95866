/*
 * Tests the application lifecycle and services, view controller containment, the navigation bar
 * and its layout, popover presentation and the alert queue, all on a HeadlessBackend. Its tap,
 * runPass and advance calls stand in for input, run-loop passes and time. The delegates and
 * subclasses here append each callback to a string log, and each test compares that log with the
 * expected order. This makes the order of delegate calls and notification posts, and the absence
 * of repeated calls, part of what is checked.
 */
#include <gtest/gtest.h>

#include "platform/notify/notification_center.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/control.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"

using namespace platform;

namespace {

// Records each lifecycle callback. On launch it builds a key, visible window the size of the main
// screen, with an empty root controller, so the back end has a window afterwards.
class LifecycleDelegate : public ApplicationDelegate {
 public:
  explicit LifecycleDelegate(std::vector<std::string>* log) : log_(log) {}
  bool didFinishLaunching(Application&, const Dictionary& o) override {
    // The suffix shows whether the launch options reached the delegate.
    log_->push_back(std::string("didFinishLaunching") + (o.count("test") ? " with options" : ""));
    window = std::make_shared<Window>(Screen::mainScreen().bounds());
    window->setRootViewController(std::make_shared<ViewController>());
    window->makeKeyAndVisible();
    return true;
  }
  void willResignActive(Application&) override { log_->push_back("willResignActive"); }
  void didEnterBackground(Application&) override { log_->push_back("didEnterBackground"); }
  void willEnterForeground(Application&) override { log_->push_back("willEnterForeground"); }
  void didBecomeActive(Application&) override { log_->push_back("didBecomeActive"); }
  void willTerminate(Application&) override { log_->push_back("willTerminate"); }

 private:
  std::vector<std::string>* log_;
};

TEST(ApplicationTest, LifecycleCallsTheDelegateThenPostsAndIgnoresStepsOutOfOrder) {
  std::vector<std::string> log;
  HeadlessBackend hb;
  // Its address only identifies the observers, so that all of them can be removed together later.
  int owner;
  for (const char* n : {kApplicationDidFinishLaunchingNotification, kApplicationDidEnterBackgroundNotification,
                        kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
                        kApplicationWillTerminateNotification, kApplicationWillResignActiveNotification}) {
    // All six notifications append to the same log as the delegate. This is what shows that each
    // delegate call comes just before its post.
    NotificationCenter::defaultCenter().addObserver(&owner, n, [&log](const Notification& x) { log.push_back("posted " + x.name); });
  }
  ASSERT_TRUE(hb.launch(std::make_shared<LifecycleDelegate>(&log), {{"test", Value(true)}}));
  EXPECT_NE(hb.window(), nullptr);
  // The application is already active after launch, so this step must log nothing.
  hb.enterForeground();  // already active: nothing
  hb.enterBackground();
  hb.enterBackground();  // already in the background: nothing
  hb.enterForeground();
  // Terminating from the foreground first logs resign and background, then terminate, as the
  // expected list shows.
  hb.terminate();
  NotificationCenter::defaultCenter().removeObserver(&owner);
  const std::vector<std::string> expected = {
      "didFinishLaunching with options",
      std::string("posted ") + kApplicationDidFinishLaunchingNotification,
      "didBecomeActive",
      std::string("posted ") + kApplicationDidBecomeActiveNotification,
      "willResignActive",
      std::string("posted ") + kApplicationWillResignActiveNotification,
      "didEnterBackground",
      std::string("posted ") + kApplicationDidEnterBackgroundNotification,
      "willEnterForeground",
      std::string("posted ") + kApplicationWillEnterForegroundNotification,
      "didBecomeActive",
      std::string("posted ") + kApplicationDidBecomeActiveNotification,
      // Closing: the background entry first, so the delegate saves.
      "willResignActive",
      std::string("posted ") + kApplicationWillResignActiveNotification,
      "didEnterBackground",
      std::string("posted ") + kApplicationDidEnterBackgroundNotification,
      "willTerminate",
      std::string("posted ") + kApplicationWillTerminateNotification,
  };
  EXPECT_EQ(log, expected);
}

TEST(ApplicationTest, ServicesGoThroughTheBackEnd) {
  HeadlessBackend hb;
  Application& app = Application::sharedApplication();
  // An https address is opened and recorded by the back end. The tel: one is refused and never
  // recorded.
  EXPECT_TRUE(app.openURL("https://example.org/help/index.html"));
  EXPECT_FALSE(app.openURL("tel:123"));
  EXPECT_EQ(hb.openedURLs(), std::vector<std::string>{"https://example.org/help/index.html"});
  app.setIdleTimerDisabled(true);
  EXPECT_TRUE(hb.idleTimerDisabled());
  app.registerForRemoteNotifications();
  EXPECT_TRUE(app.isRegisteredForRemoteNotifications());
  // The test expects the reported system version to be at least 8.0.
  EXPECT_GE(Device::systemVersionNumber(), 8.0);
}

// Each override calls the base class first, so ViewController's own appearance state is kept
// before the child logs.
class Child : public ViewController {
 public:
  explicit Child(std::vector<std::string>* log) : log_(log) {}
  void willMoveToParentViewController(ViewController* p) override { log_->push_back(p ? "willMove parent" : "willMove nil"); }
  void didMoveToParentViewController(ViewController* p) override { log_->push_back(p ? "didMove parent" : "didMove nil"); }
  void viewWillAppear(bool a) override {
    ViewController::viewWillAppear(a);
    log_->push_back("willAppear");
  }
  void viewDidDisappear(bool a) override {
    ViewController::viewDidDisappear(a);
    log_->push_back("didDisappear");
  }

 private:
  std::vector<std::string>* log_;
};

TEST(ViewControllerTest, ChildContainmentAndAManualDetachWithoutDoubleCallbacks) {
  std::vector<std::string> log;
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto parent = std::make_shared<ViewController>();
  w->setRootViewController(parent);
  auto child = std::make_shared<Child>(&log);
  // Adding the child logs "willMove parent" by itself. Adding its view under the window's root
  // logs willAppear. didMove must be called by hand.
  parent->addChildViewController(child);
  parent->view()->addSubview(child->viewPtr());
  child->didMoveToParentViewController(parent.get());
  EXPECT_EQ(child->parentViewController(), parent.get());
  EXPECT_EQ(log, (std::vector<std::string>{"willMove parent", "willAppear", "didMove parent"}));
  // The main screen's detach: tell it by hand, then take it out.
  log.clear();
  // viewWillDisappear is not logged by Child. willMove nil is called by hand, and
  // removeFromParentViewController supplies the single didMove nil. The expected log has each
  // entry once, so no callback is doubled.
  child->viewWillDisappear(false);
  child->viewDidDisappear(false);
  child->willMoveToParentViewController(nullptr);
  child->view()->removeFromSuperview();
  child->removeFromParentViewController();
  EXPECT_EQ(log, (std::vector<std::string>{"didDisappear", "willMove nil", "didMove nil"}));
  EXPECT_TRUE(parent->childViewControllers().empty());
}

TEST(NavigationTest, TheBarShowsTitleItemsAndABackButtonThatPops) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto root = std::make_shared<ViewController>();
  root->setTitle("Main");
  auto nav = std::make_shared<NavigationController>(root);
  w->setRootViewController(nav);
  hb.runPass();
  EXPECT_EQ(nav->navigationBar().titleLabel().text(), "Main");
  EXPECT_EQ(nav->navigationBar().leftButton(), nullptr);  // nothing to go back to
  // The bar takes the top 44 points of the 736 by 414 window, and the content gets the rest.
  EXPECT_EQ(root->view()->frame(), Rect(0, 44, 736, 414 - 44));
  auto browser = std::make_shared<ViewController>();
  browser->setTitle("Patterns");
  bool done = false;
  browser->navigationItem().setRightBarButtonItem(
      BarButtonItem::system(BarButtonItem::SystemItem::Done, [&](BarButtonItem&) { done = true; }));
  nav->pushViewController(browser, false);
  hb.runPass();
  EXPECT_EQ(browser->navigationController(), nav.get());
  EXPECT_EQ(nav->navigationBar().titleLabel().text(), "Patterns");
  ASSERT_NE(nav->navigationBar().rightButton(), nullptr);
  EXPECT_EQ(nav->navigationBar().rightButton()->currentTitle(), "Done");
  // Converting to nullptr gives window coordinates for a point 20 by 20 inside the button.
  hb.tap(nav->navigationBar().rightButton()->convertPointTo({20, 20}, nullptr));
  EXPECT_TRUE(done);
  ASSERT_NE(nav->navigationBar().leftButton(), nullptr);
  // The back button's title is "< " followed by the previous controller's title.
  EXPECT_EQ(nav->navigationBar().leftButton()->currentTitle(), "< Main");
  hb.tap(nav->navigationBar().leftButton()->convertPointTo({20, 20}, nullptr));
  // Advancing lets the pop finish before the stack is checked.
  hb.advance(1.0);
  EXPECT_EQ(nav->topViewController(), root.get());
  EXPECT_EQ(browser->parentViewController(), nullptr);
  // Hiding the bar gives the content the whole view.
  nav->setNavigationBarHidden(true, false);
  EXPECT_EQ(root->view()->frame(), Rect(0, 0, 736, 414));
  // A navigation controller sizes its popover from its top controller.
  root->setPreferredContentSize({280, 220});
  // With the bar hidden, the controller passes on its top controller's size unchanged.
  EXPECT_EQ(nav->preferredContentSize(), (Size{280, 220}));
  nav->setNavigationBarHidden(false, false);
  // With the bar shown it adds the bar's height: 220 + 44 = 264.
  EXPECT_EQ(nav->preferredContentSize(), (Size{280, 264}));
}

class PopoverDelegate : public PopoverPresentationControllerDelegate {
 public:
  // adapt chooses the style on a compact screen, allow answers whether a touch outside may
  // dismiss, and dismissed counts the dismissals reported.
  ModalPresentationStyle adaptivePresentationStyle(PopoverPresentationController&) override { return adapt; }
  bool popoverPresentationControllerShouldDismissPopover(PopoverPresentationController&) override { return allow; }
  void popoverPresentationControllerDidDismissPopover(PopoverPresentationController&) override { ++dismissed; }
  ModalPresentationStyle adapt = ModalPresentationStyle::None;
  bool allow = true;
  int dismissed = 0;
};

TEST(NavigationTest, BarButtonsAreAsWideAsTheirTitlesAndOnlyTheBackButtonGivesWay) {
  // Measures the width the button's title needs in the button's own font.
  const auto needs = [](Button& b) {
    TextStyle st;
    st.font = b.titleLabel().font();
    return measureText(b.currentTitle(), st, 0).width;
  };
  const struct {
    double barWidth;
    bool backWhole;
  } cases[] = {{420, true}, {736, true}, {160, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.barWidth);
    HeadlessBackend hb({c.barWidth, 300}, 2.0);
    auto w = hb.makeWindow();
    auto list = std::make_shared<ViewController>();
    list->setTitle("Backups");
    auto nav = std::make_shared<NavigationController>(list);
    w->setRootViewController(nav);
    list->navigationItem().setRightBarButtonItem(
        BarButtonItem::titled("Create Backup", BarButtonItem::Style::Done, [](BarButtonItem&) {}));
    auto detail = std::make_shared<ViewController>();
    detail->setTitle("Backup");
    detail->navigationItem().setRightBarButtonItem(BarButtonItem::system(BarButtonItem::SystemItem::Done, {}));
    hb.runPass();
    NavigationBar& bar = nav->navigationBar();
    bar.layoutIfNeeded();
    Button* create = bar.rightButton();
    ASSERT_NE(create, nullptr);
    EXPECT_GE(create->frame().size.width, needs(*create)) << "an item's title is never cut";
    EXPECT_LE(create->frame().maxX(), c.barWidth);
    nav->pushViewController(detail, false);
    hb.runPass();
    bar.layoutIfNeeded();
    Button* back = bar.leftButton();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->currentTitle(), "< Backups");
    // This is an equality, so at 160 points the back button must really be narrower than its
    // title.
    EXPECT_EQ(back->frame().size.width >= needs(*back), c.backWhole);
    EXPECT_GE(bar.rightButton()->frame().size.width, needs(*bar.rightButton()));
    EXPECT_LE(back->frame().maxX(), bar.rightButton()->frame().minX()) << "the buttons do not overlap";
    // The title keeps clear of both.
    EXPECT_GE(bar.titleLabel().frame().minX(), back->frame().maxX());
    EXPECT_LE(bar.titleLabel().frame().maxX(), bar.rightButton()->frame().minX());
  }
}

TEST(PresentationTest, PopoverDelegateDecidesAboutTouchesOutsideAndCompactScreens) {
  // A compact (narrow) screen: popovers adapt unless the delegate says None.
  for (ModalPresentationStyle adapt : {ModalPresentationStyle::None, ModalPresentationStyle::FullScreen}) {
    PopoverDelegate d;
    d.adapt = adapt;
    // A 568 by 320 screen, which counts as compact here.
    HeadlessBackend hb({568, 320}, 2.0);
    auto w = hb.makeWindow();
    auto main = std::make_shared<ViewController>();
    w->setRootViewController(main);
    auto pop = std::make_shared<ViewController>();
    pop->setModalPresentationStyle(ModalPresentationStyle::Popover);
    pop->setPreferredContentSize({280, 110});
    pop->popoverPresentationController()->setDelegate(&d);
    pop->popoverPresentationController()->setSourceView(main->view());
    pop->popoverPresentationController()->setSourceRect({10, 10, 30, 30});
    main->presentViewController(pop, false, nullptr);
    hb.runPass();
    const bool stayed = adapt == ModalPresentationStyle::None;
    // With None the popover stays a 280-wide popover and the presenter stays Appeared. FullScreen
    // adaptation takes the whole 568 width and the presenter no longer counts as Appeared.
    EXPECT_EQ(main->appearanceState() == ViewController::AppearanceState::Appeared, stayed);
    EXPECT_EQ(pop->view()->frame().size.width, stayed ? 280 : 568);
    if (!stayed) continue;
    // A refusing delegate keeps the popover up.
    d.allow = false;
    // The tap at 500 by 300 lies outside the popover. With allow false it must leave the popover
    // up and report nothing.
    hb.tap({500, 300});
    EXPECT_EQ(main->presentedViewController(), pop.get());
    EXPECT_EQ(d.dismissed, 0);
    d.allow = true;
    hb.tap({500, 300});
    hb.advance(1.0);
    EXPECT_EQ(main->presentedViewController(), nullptr);
    EXPECT_EQ(d.dismissed, 1);
    // Dismissing from code does not report a touch dismissal.
    main->presentViewController(pop, false, nullptr);
    hb.runPass();
    // A dismissal from code leaves the touch dismissal count at 1.
    pop->dismissViewControllerAnimated(false, nullptr);
    hb.runPass();
    EXPECT_EQ(d.dismissed, 1);
  }
}

// Logs the clicked, will and did steps with the alert's title and the index. At did it also notes
// whether the alert still shows, and the expected logs require that it does not.
class AlertLog : public AlertViewDelegate {
 public:
  void clickedButtonAtIndex(AlertView& a, int i) override { log.push_back(a.title() + " clicked " + std::to_string(i)); }
  void willDismissWithButtonIndex(AlertView& a, int i) override { log.push_back(a.title() + " will " + std::to_string(i)); }
  void didDismissWithButtonIndex(AlertView& a, int i) override {
    log.push_back(a.title() + " did " + std::to_string(i) + (a.isVisible() ? " visible" : ""));
  }
  std::vector<std::string> log;
};

TEST(AlertTest, ButtonsIndicesDelegateOrderAndModality) {
  AlertLog d;
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  // This control covers the whole window and counts touch downs, which shows whether taps reach
  // what lies under an alert.
  auto button = std::make_shared<Control>(Rect(0, 0, 736, 414));
  int downs = 0;
  button->addTarget(nullptr, "d", [&](Control&) { ++downs; }, ControlEvents::TouchDown);
  w->addSubview(button);
  auto clear = std::make_shared<AlertView>("CLEAR PART", "Are you sure you want to clear the selected part?", &d,
                                           std::string("Cancel"), std::vector<std::string>{"OK"});
  // The cancel button takes index 0 and the other buttons follow from 1.
  EXPECT_EQ(clear->cancelButtonIndex(), 0);
  EXPECT_EQ(clear->firstOtherButtonIndex(), 1);
  EXPECT_EQ(clear->buttonTitleAtIndex(1), "OK");
  clear->show();
  auto second = std::make_shared<AlertView>("Disk Space Warning", "There is not enough free space on the device.", &d,
                                            std::nullopt, std::vector<std::string>{"OK"});
  // Shown while the first alert is up, the second one waits its turn.
  second->show();
  hb.runPass();
  EXPECT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "CLEAR PART");
  EXPECT_EQ(hb.alertButtons(), (std::vector<std::string>{"Cancel", "OK"}));
  // Nothing under a modal alert takes touches.
  hb.tap({20, 20});
  EXPECT_EQ(downs, 0);
  // A tap on its OK button: the delegate in order, then the waiting alert.
  auto shot = hb.findViews([](View& v) {
    auto* b = dynamic_cast<Button*>(&v);
    return b && b->currentTitle() == "OK" && b->window();
  });
  ASSERT_EQ(shot.size(), 1u);
  hb.tap(shot.front()->convertPointTo({10, 10}, nullptr));
  EXPECT_EQ(d.log, (std::vector<std::string>{"CLEAR PART clicked 1", "CLEAR PART will 1", "CLEAR PART did 1"}));
  // The pass brings up the alert that was waiting.
  hb.runPass();
  EXPECT_EQ(hb.alertTitle(), "Disk Space Warning");
  EXPECT_TRUE(hb.answerAlert(0));
  EXPECT_FALSE(hb.alertVisible());
  // With no alert showing, answerAlert has nothing to answer and returns false.
  EXPECT_FALSE(hb.answerAlert(0));
  // With the alerts gone, taps reach the control again.
  hb.tap({20, 20});
  EXPECT_EQ(downs, 1);
}

// An alert withdrawn while it waits behind another never shows and tells
// its delegate nothing; a visible one is not withdrawn (only an answer or a
// dismiss takes it down).
TEST(AlertTest, AWaitingAlertWithdrawnNeverShows) {
  AlertLog d;
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto first = std::make_shared<AlertView>("Notices", "Read this first.", &d, std::string("OK"), std::vector<std::string>{});
  auto waiting = std::make_shared<AlertView>("Not Saved", "Saves fail.", &d, std::string("OK"), std::vector<std::string>{});
  first->show();
  waiting->show();
  hb.runPass();
  ASSERT_EQ(hb.alertTitle(), "Notices");
  // The queued alert is pending until withdrawn. The visible first alert still counts as the one
  // pending alert.
  EXPECT_TRUE(waiting->isPending());
  waiting->withdraw();
  EXPECT_FALSE(waiting->isPending());
  EXPECT_EQ(AlertView::pendingAlertCount(), 1u);
  // Withdrawing a visible alert leaves it on screen.
  first->withdraw();
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(hb.answerAlert(0));
  hb.runPass();
  hb.runPass();
  EXPECT_FALSE(hb.alertVisible());
  EXPECT_EQ(AlertView::pendingAlertCount(), 0u);
  // The withdrawn alert never appeared and its delegate heard nothing, so only the first alert's
  // steps are logged.
  EXPECT_EQ(d.log, (std::vector<std::string>{"Notices clicked 0", "Notices will 0", "Notices did 0"}));
  // Shown again later, it takes its turn as any alert.
  waiting->show();
  hb.runPass();
  EXPECT_EQ(hb.alertTitle(), "Not Saved");
  EXPECT_TRUE(hb.answerAlert(0));
}

}  // namespace
