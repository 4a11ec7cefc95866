// The window back end's event handling, on SDL's dummy video driver (no
// display needed): SDL events in, touches, text and lifecycle steps out.
#include "platform/ui/sdl/sdl_backend.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/notify/notification_center.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/widgets.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"
#include "support/scoped_environment.h"

using namespace platform;

namespace {

// Stands in for the application: each lifecycle callback appends its own name to a log the fixture
// owns, so tests can compare the exact order of steps.
class LoggingDelegate : public ApplicationDelegate {
 public:
  explicit LoggingDelegate(std::vector<std::string>* log) : log_(log) {}
  // Builds a window the size of the main screen with one root controller, so every test can add
  // its views to root->view() as soon as launch has run.
  bool didFinishLaunching(Application&, const Dictionary&) override {
    log_->push_back("didFinishLaunching");
    window = std::make_shared<Window>(Screen::mainScreen().bounds());
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    return true;
  }
  void willResignActive(Application&) override { log_->push_back("willResignActive"); }
  void didEnterBackground(Application&) override { log_->push_back("didEnterBackground"); }
  void willEnterForeground(Application&) override { log_->push_back("willEnterForeground"); }
  void didBecomeActive(Application&) override { log_->push_back("didBecomeActive"); }
  void willTerminate(Application&) override { log_->push_back("willTerminate"); }
  std::shared_ptr<ViewController> root;

 private:
  // Points at the fixture's log; the delegate does not own it.
  std::vector<std::string>* log_;
};

// Records each touch phase with the first touch's location in its own coordinates, as "began {x,
// y}", "moved {x, y}", "ended {x, y}" or "cancelled", then passes the call on.
class RecordingControl : public Control {
 public:
  using Control::Control;
  void touchesBegan(const TouchSet& t, const Event* e) override {
    // Kept apart from the log so a test can compare the location as numbers, within a tolerance,
    // instead of as formatted text.
    began = t.front()->locationInView(this);
    log.push_back("began " + toString(began));
    // Forwarding to Control keeps its own tracking, so control events such as TouchUpInside still
    // fire.
    Control::touchesBegan(t, e);
  }
  void touchesMoved(const TouchSet& t, const Event* e) override {
    log.push_back("moved " + toString(t.front()->locationInView(this)));
    Control::touchesMoved(t, e);
  }
  void touchesEnded(const TouchSet& t, const Event* e) override {
    log.push_back("ended " + toString(t.front()->locationInView(this)));
    Control::touchesEnded(t, e);
  }
  void touchesCancelled(const TouchSet& t, const Event* e) override {
    log.push_back("cancelled");
    Control::touchesCancelled(t, e);
  }
  std::vector<std::string> log;
  Point began;
};

// A minimal text receiver for keyboard tests: text collects inserted strings, backspace drops the
// last character and each return key adds one to returns.
class TypingView : public View, public TextInput {
 public:
  using View::View;
  void insertText(const std::string& s) override { text += s; }
  void deleteBackward() override {
    // Backspace on empty text is ignored instead of calling pop_back on an empty string.
    if (!text.empty()) text.pop_back();
  }
  void returnKey() override { returns++; }
  std::string text;
  int returns = 0;
};

// Opens a backend on SDL's dummy video driver at two pixels per point and launches the logging
// delegate, so each test starts with a visible window and a root view.
class SdlBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before open() so SDL selects the dummy driver and no display is needed.
    env.set("SDL_VIDEODRIVER", "dummy");
    // The run loop and application are process-wide singletons; resetting them keeps one test's
    // state out of the next.
    RunLoop::main().reset();
    RunLoop::main().setClock(nullptr);
    Application::sharedApplication().reset();
    SdlBackend::Options o;
    // With two pixels a point, every pixel position in the tests is twice its point position, e.g.
    // pixel 220 is point 110.
    o.pixelsPerPoint = 2.0;
    backend = std::make_unique<SdlBackend>(o);
    std::string error;
    ASSERT_TRUE(backend->open(&error)) << error;
    delegate = std::make_shared<LoggingDelegate>(&log);
    ASSERT_TRUE(backend->launch(delegate));
    // One non-blocking pass lets launch finish before the test body runs.
    RunLoop::main().runOnce(0);
  }
  void TearDown() override {
    // The backend is destroyed first, then the singletons are reset for the next SetUp.
    backend.reset();
    Application::sharedApplication().reset();
    RunLoop::main().reset();
  }

  igbtest::ScopedEnvironment env;

  // Queues one event and runs a single pass of the loop with no wait, so the event's effects can
  // be checked on the next line.
  void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    RunLoop::main().runOnce(0);
  }
  // Builds a left-button mouse event in pixels; memset clears the fields that are not set here.
  static SDL_Event mouse(uint32_t type, int x, int y) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = x;
      e.motion.y = y;
      // Motion is marked as dragging with the left button held.
      e.motion.state = SDL_BUTTON_LMASK;
    } else {
      e.button.x = x;
      e.button.y = y;
      e.button.button = SDL_BUTTON_LEFT;
    }
    return e;
  }
  // SDL gives finger positions as fractions of the window from 0 to 1, not as pixels.
  static SDL_Event finger(uint32_t type, SDL_FingerID id, float x, float y) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
  }
  // Only the window event's kind is set; all other fields stay zero.
  static SDL_Event windowEvent(uint8_t what) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
  }

  std::unique_ptr<SdlBackend> backend;
  std::shared_ptr<LoggingDelegate> delegate;
  std::vector<std::string> log;
};

TEST_F(SdlBackendTest, TheMouseIsOneTouchInPoints) {
  auto c = std::make_shared<RecordingControl>(Rect(100, 100, 60, 40));
  delegate->root->view()->addSubview(c);
  int ups = 0;
  // Counts only a release inside the control's bounds.
  c->addTarget(nullptr, "up", [&](Control&) { ++ups; }, ControlEvents::TouchUpInside);
  // Two pixels per point: (220, 220) is (110, 110), 10 points into the control.
  push(mouse(SDL_MOUSEBUTTONDOWN, 220, 220));
  // Pixels (240, 230) are points (120, 115), which is 20 and 15 into the control at (100, 100).
  push(mouse(SDL_MOUSEMOTION, 240, 230));
  push(mouse(SDL_MOUSEBUTTONUP, 240, 230));
  EXPECT_EQ(c->log, (std::vector<std::string>{"began {10, 10}", "moved {20, 15}", "ended {20, 15}"}));
  // The release at (20, 15) lies inside the 60 by 40 control, so one TouchUpInside fires.
  EXPECT_EQ(ups, 1);
  // Motion without the button down, and the other buttons, are no touches.
  push(mouse(SDL_MOUSEMOTION, 230, 230));
  // The helper marks every motion with the left-button mask, including the motion just before
  // this; after the button-up it must still add nothing to the log.
  SDL_Event right = mouse(SDL_MOUSEBUTTONDOWN, 220, 220);
  right.button.button = SDL_BUTTON_RIGHT;
  push(right);
  // Still only the three entries from the left-button drag.
  EXPECT_EQ(c->log.size(), 3u);
}

TEST_F(SdlBackendTest, FingersAreTouchesOfTheirOwn) {
  auto left = std::make_shared<RecordingControl>(Rect(0, 0, 368, 414));
  auto right = std::make_shared<RecordingControl>(Rect(368, 0, 368, 414));
  delegate->root->view()->addSubview(left);
  delegate->root->view()->addSubview(right);
  // On the 736 by 414 point screen, 0.25 and 0.5 give (184, 207), inside the left half.
  push(finger(SDL_FINGERDOWN, 7, 0.25f, 0.5f));
  push(finger(SDL_FINGERDOWN, 8, 0.75f, 0.5f));
  // Only finger 8 moves, so only the right control logs a move; 0.80 × 736 = 588.8, which is 220.8
  // into the right control.
  push(finger(SDL_FINGERMOTION, 8, 0.80f, 0.5f));
  push(finger(SDL_FINGERUP, 7, 0.25f, 0.5f));
  push(finger(SDL_FINGERUP, 8, 0.80f, 0.5f));
  // Finger 7 lifting ends only its own touch.
  EXPECT_EQ(left->log, (std::vector<std::string>{"began {184, 207}", "ended {184, 207}"}));
  ASSERT_EQ(right->log.size(), 3u);
  EXPECT_EQ(right->log[0], "began {184, 207}");
  // Only the whole-number prefix is compared, so the formatting of the .8 fraction does not
  // matter.
  EXPECT_EQ(right->log[2].substr(0, 10), "ended {220");
}

TEST_F(SdlBackendTest, MinimiseAndRestoreAreBackgroundAndForeground) {
  auto c = std::make_shared<RecordingControl>(Rect(0, 0, 100, 100));
  delegate->root->view()->addSubview(c);
  // Clears the launch entries so only the steps caused by minimising and restoring are compared.
  log.clear();
  // Pixels (20, 20) are points (10, 10), inside the control, so a touch is in progress.
  push(mouse(SDL_MOUSEBUTTONDOWN, 20, 20));
  push(windowEvent(SDL_WINDOWEVENT_MINIMIZED));
  push(windowEvent(SDL_WINDOWEVENT_MINIMIZED));  // once only
  EXPECT_EQ(Application::sharedApplication().applicationState(), Application::State::Background);
  EXPECT_EQ(c->log.back(), "cancelled");  // a touch in progress is cancelled
  push(windowEvent(SDL_WINDOWEVENT_RESTORED));
  // Restoring twice, like minimising twice, gives one pair of callbacks.
  push(windowEvent(SDL_WINDOWEVENT_RESTORED));
  EXPECT_EQ(log, (std::vector<std::string>{"willResignActive", "didEnterBackground", "willEnterForeground",
                                           "didBecomeActive"}));
  EXPECT_EQ(Application::sharedApplication().applicationState(), Application::State::Active);
}

TEST_F(SdlBackendTest, ClosingGoesToTheBackgroundThenTerminatesAndEndsTheLoop) {
  log.clear();
  std::vector<std::string> notes;
  // Only its address is used, to identify these observers when they are removed.
  int owner;
  for (const char* n : {kApplicationDidEnterBackgroundNotification, kApplicationWillTerminateNotification})
    NotificationCenter::defaultCenter().addObserver(&owner, n, [&](const Notification& x) { notes.push_back(x.name); });
  SDL_Event quit;
  std::memset(&quit, 0, sizeof quit);
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  RunLoop::main().run();  // returns once the close is handled
  NotificationCenter::defaultCenter().removeObserver(&owner);
  // Closing passes through the background steps before terminating.
  EXPECT_EQ(log, (std::vector<std::string>{"willResignActive", "didEnterBackground", "willTerminate"}));
  EXPECT_EQ(notes, (std::vector<std::string>{kApplicationDidEnterBackgroundNotification,
                                             kApplicationWillTerminateNotification}));
  EXPECT_TRUE(Application::sharedApplication().isTerminated());
}

TEST_F(SdlBackendTest, WorkPostedFromAnotherThreadWakesTheEventWait) {
  bool ran = false;
  std::thread poster([&] {
    // The delay makes it likely that the main thread is already blocked in the wait when the work
    // is posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    RunLoop::main().perform([&] {
      ran = true;
      // Stopping inside the posted work is what lets run() return.
      RunLoop::main().stop();
    });
  });
  RunLoop::main().run();  // blocked in SDL's wait until woken
  poster.join();
  EXPECT_TRUE(ran);
}

// Without input of its own (the dummy driver), SDL's wait would poll every
// millisecond; the loop must instead sleep through a wait with nothing due.
TEST_F(SdlBackendTest, AWaitWithNothingToDoSleepsInsteadOfPolling) {
  rusage before{}, after{};
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &before), 0);
  backend->waitForEvents(0.2);
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &after), 0);
  // Voluntary and involuntary context switches together; at one poll per millisecond, 0.2 s would
  // give about 200.
  const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
  EXPECT_LT(switches, 20) << "the wait woke " << switches << " times";
}

// A wake that comes between the loop's last look and its wait is not lost:
// the wait after it ends at once (else this test would hang for an hour).
TEST_F(SdlBackendTest, AWakeBeforeTheWaitEndsIt) {
  backend->wake();
  backend->waitForEvents(3600.0);
  // Reaching this line at all is the pass condition.
  SUCCEED();
}

TEST_F(SdlBackendTest, KeyboardGoesToTheFirstResponder) {
  auto field = std::make_shared<TypingView>(Rect(0, 0, 100, 30));
  delegate->root->view()->addSubview(field);
  // Keyboard events go to the first responder, so it must be set before any event is pushed.
  backend->interfaceWindow()->makeFirstResponder(field.get());
  SDL_Event text;
  std::memset(&text, 0, sizeof text);
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "12");
  push(text);
  std::strcpy(text.text.text, "0.5");
  // After both events the text is "120.5".
  push(text);
  SDL_Event key;
  std::memset(&key, 0, sizeof key);
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_BACKSPACE;
  // Backspace removes the trailing "5".
  push(key);
  key.key.keysym.sym = SDLK_RETURN;
  push(key);
  EXPECT_EQ(field->text, "120.");
  EXPECT_EQ(field->returns, 1);
}

TEST_F(SdlBackendTest, RedrawsWhenTheTreeChangesAndOnlyThen) {
  auto v = std::make_shared<View>(Rect(10, 10, 50, 50));
  v->setBackgroundColor(Color::rgba(0, 0, 1));
  delegate->root->view()->addSubview(v);
  // This pass draws the new view, so there is a frame to sample.
  RunLoop::main().runOnce(0);
  const int frames = backend->framesPresented();
  ASSERT_TRUE(backend->lastFrame());
  EXPECT_EQ(backend->lastFrame()->pixel(60, 60), (Image::RGBA{0, 0, 255, 255}));  // 30 points in, 2 px per point
  // Two more passes with nothing changed must present no frame.
  RunLoop::main().runOnce(0);
  RunLoop::main().runOnce(0);
  EXPECT_EQ(backend->framesPresented(), frames);
  // One property change leads to exactly one new frame.
  v->setBackgroundColor(Color::rgba(1, 0, 0));
  RunLoop::main().runOnce(0);
  EXPECT_EQ(backend->framesPresented(), frames + 1);
  EXPECT_EQ(backend->lastFrame()->pixel(60, 60), (Image::RGBA{255, 0, 0, 255}));
}

TEST_F(SdlBackendTest, AResizedWindowShowsTheScreenAtTheLargestScaleThatFitsAndMapsTheMouseOntoIt) {
  auto c = std::make_shared<RecordingControl>(Rect(100, 100, 60, 40));
  c->setBackgroundColor(Color::rgba(0, 0, 1));
  delegate->root->view()->addSubview(c);
  auto label = std::make_shared<Label>(Rect(200, 200, 100, 30));
  label->setText("TEMPO");
  delegate->root->view()->addSubview(label);
  RunLoop::main().runOnce(0);
  // For each window size: the expected scale and the expected screen area in window pixels.
  const struct {
    int width, height;
    double scale;
    PixelRect area;
  } sizes[] = {
      {1472, 828, 2.0, {0, 0, 1472, 828}},                   // the panel at two pixels a point
      {1366, 700, 700.0 / 414, {61, 0, 1244, 700}},          // wider than the panel: bars left and right
      {900, 900, 900.0 / 736, {0, 197, 900, 506}},           // taller: bars above and below
      {400, 200, SdlBackend::kMinimumPixelsPerPoint, {0, 0, 552, 311}},  // below the least size
  };
  // Each size starts from the one before it; the window is resized and the size event handled
  // before checking.
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    SDL_SetWindowSize(backend->sdlWindow(), s.width, s.height);
    push(windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED));
    RunLoop::main().runOnce(0);
    EXPECT_NEAR(backend->pixelsPerPoint(), s.scale, 1e-9);
    const PixelRect a = backend->screenArea();
    // Only the 400 by 200 case is narrower than 552, the area's width at the least scale, so its
    // area is not compared; scale, aspect, layout and clicks still are.
    if (s.width >= 552) {
      EXPECT_EQ(a, s.area);
    }
    // 736 / 414 ≈ 1.778; for example 1244 / 700 ≈ 1.777.
    EXPECT_NEAR(a.width / static_cast<double>(a.height), 736.0 / 414.0, 0.01) << "aspect kept";
    // The interface keeps its size in points: the same layout at any scale.
    EXPECT_EQ(backend->interfaceWindow()->bounds().size, (Size{736, 414}));
    EXPECT_EQ(c->frame(), (Rect{100, 100, 60, 40}));
    // Drawn at the scale in use: the frame is the screen area's size, the
    // label's own drawing too.
    ASSERT_TRUE(backend->lastFrame());
    // The frame is rendered at the screen area's size in pixels, not at the window's size.
    EXPECT_EQ(backend->lastFrame()->pixelWidth(), a.width);
    EXPECT_NEAR(label->layer().contentsScale(), backend->pixelsPerPoint(), 1e-9);
    // Looked up by point, (130, 120), which is inside the control at every scale.
    EXPECT_EQ(backend->lastFrame()->pixelAt({130, 120}), (Image::RGBA{0, 0, 255, 255}));
    // A click 10 points into the control, wherever the screen lies now.
    c->log.clear();
    // For 1366 by 700: round(110 × 1.6908) = 186, plus the 61-pixel bar, gives x = 247.
    const int x = a.x + static_cast<int>(std::lround(110 * backend->pixelsPerPoint()));
    const int y = a.y + static_cast<int>(std::lround(110 * backend->pixelsPerPoint()));
    push(mouse(SDL_MOUSEBUTTONDOWN, x, y));
    push(mouse(SDL_MOUSEBUTTONUP, x, y));
    ASSERT_EQ(c->log.size(), 2u);
    // Within the half pixel the click was rounded to.
    EXPECT_NEAR(c->began.x, 10, 0.5 / backend->pixelsPerPoint() + 1e-9);
    EXPECT_NEAR(c->began.y, 10, 0.5 / backend->pixelsPerPoint() + 1e-9);
  }
}

TEST_F(SdlBackendTest, TheStartingScaleIsTheLargestQuarterThatFitsTheDesktop) {
  const Size panel{736, 414};
  // Each result is a multiple of a quarter.
  EXPECT_EQ(SdlBackend::startingScale(panel, 1366, 768 - 32), 1.5);  // a small laptop
  EXPECT_EQ(SdlBackend::startingScale(panel, 1920, 1080 - 32), 2.25);
  EXPECT_EQ(SdlBackend::startingScale(panel, 3840, 2160), 5.0);
  EXPECT_EQ(SdlBackend::startingScale(panel, 800, 480), 1.0);
  // 640 is narrower than 736 points, so even a scale of 1 does not fit, and the least scale is
  // used.
  EXPECT_EQ(SdlBackend::startingScale(panel, 640, 400), SdlBackend::kMinimumPixelsPerPoint);
}

TEST_F(SdlBackendTest, EscapeAndTheWheelReachTheWindow) {
  // Escape closes a popover as a touch outside it does.
  auto pop = std::make_shared<ViewController>();
  pop->setModalPresentationStyle(ModalPresentationStyle::Popover);
  pop->setPreferredContentSize({200, 100});
  pop->popoverPresentationController()->setSourceView(delegate->root->view());
  pop->popoverPresentationController()->setSourceRect({10, 10, 20, 20});
  // Presented without animation, so one pass puts it on screen.
  delegate->root->presentViewController(pop, false, nullptr);
  RunLoop::main().runOnce(0);
  ASSERT_EQ(delegate->root->presentedViewController(), pop.get());
  SDL_Event key;
  std::memset(&key, 0, sizeof key);
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_ESCAPE;
  push(key);
  // The dismissal takes effect at once, although its view is still fading.
  EXPECT_EQ(delegate->root->presentedViewController(), nullptr);
  // The popover fades out on the loop's clock, then leaves the window.
  Window* w = backend->interfaceWindow();
  // Waits up to 200 × 10 ms = 2 s for the fade; only the root view should remain after it.
  for (int i = 0; i < 200 && w->subviews().size() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RunLoop::main().runOnce(0.01);
  }
  EXPECT_EQ(w->subviews().size(), 1u);
  // The wheel over a list scrolls it, at the pointer's place in points.
  auto list = std::make_shared<ScrollView>(Rect(0, 100, 200, 100));
  list->setContentSize({200, 1000});
  delegate->root->view()->addSubview(list);
  SDL_Event wheel;
  std::memset(&wheel, 0, sizeof wheel);
  wheel.type = SDL_MOUSEWHEEL;
  // A negative wheel y scrolls the content down, giving a positive offset.
  wheel.wheel.y = -2;
  wheel.wheel.preciseY = -2.0f;
  // The pointer is at (100, 150) points, inside the list's rows 100 to 200.
  wheel.wheel.mouseX = 100 * 2;  // two pixels a point
  wheel.wheel.mouseY = 150 * 2;
  push(wheel);
  EXPECT_DOUBLE_EQ(list->contentOffset().y, 2 * Window::kWheelScrollStep);
  wheel.wheel.mouseX = 300 * 2;  // beside it
  push(wheel);
  // A wheel beside the list leaves its offset unchanged.
  EXPECT_DOUBLE_EQ(list->contentOffset().y, 2 * Window::kWheelScrollStep);
}

}  // namespace

TEST_F(SdlBackendTest, FadesTickEveryOtherFrameAndAMotionEveryFrame) {
  auto v = std::make_shared<View>(Rect(10, 10, 50, 50));
  delegate->root->view()->addSubview(v);
  RunLoop::main().runOnce(0);
  // With nothing animating, the interval is 0.
  EXPECT_EQ(backend->animationFrameInterval(), 0.0);

  auto fade = [](const char* keyPath) {
    BasicAnimation a;
    a.keyPath = keyPath;
    // The long duration keeps every animation running until the test removes it.
    a.duration = 60;
    return a;
  };
  v->layer().addAnimation(fade("opacity"), "fade");
  // Two fades on one layer still give the fade interval.
  v->layer().addAnimation(fade("backgroundColor"), "colour");
  RunLoop::main().runOnce(0);
  EXPECT_EQ(backend->animationFrameInterval(), SdlBackend::kFadeFrameInterval);

  BasicAnimation move = fade("position");
  move.toValue = Point{100, 100};
  v->layer().addAnimation(move, "move");
  RunLoop::main().runOnce(0);
  // One motion among fades raises the rate to the screen's frame interval.
  EXPECT_EQ(backend->animationFrameInterval(), Screen::kFrameInterval);

  // A motion replaced by a fade under the same key is a fade.
  v->layer().addAnimation(fade("opacity"), "move");
  RunLoop::main().runOnce(0);
  EXPECT_EQ(backend->animationFrameInterval(), SdlBackend::kFadeFrameInterval);

  // Put back so the removal below is tested with a motion running.
  v->layer().addAnimation(move, "move");
  RunLoop::main().runOnce(0);
  ASSERT_EQ(backend->animationFrameInterval(), Screen::kFrameInterval);
  // A layer that goes away takes its motion with it.
  v->removeFromSuperview();
  v.reset();
  RunLoop::main().runOnce(0);
  // With the layer gone, nothing animates and the interval goes back to 0.
  EXPECT_EQ(backend->animationFrameInterval(), 0.0);
}
