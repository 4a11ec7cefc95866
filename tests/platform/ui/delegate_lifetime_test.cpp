// Views that outlive their delegates: a screen is freed while its field
// still edits in the window, an alert is answered after the screen that
// asked is gone, a table is laid out after its controller is gone. The view
// goes on as one without a delegate and never calls the freed one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

using namespace platform;

namespace {

// Every call is counted in a log that outlives the delegate, so that a call
// after destruction would be both a use after free and a count.
class CountingField : public TextFieldDelegate {
 public:
  explicit CountingField(int& calls) : calls_(calls) {}
  bool textFieldShouldBeginEditing(TextField&) override { return ++calls_ > 0; }
  void textFieldDidBeginEditing(TextField&) override { ++calls_; }
  bool shouldChangeCharacters(TextField&, size_t, size_t, const std::string&) override { return ++calls_ > 0; }
  bool textFieldShouldReturn(TextField&) override { return ++calls_ > 0; }
  bool textFieldShouldEndEditing(TextField&) override { return ++calls_ > 0; }
  void textFieldDidEndEditing(TextField&) override { ++calls_; }

 private:
  int& calls_;
};

TEST(DelegateLifetimeTest, AFieldWhoseDelegateIsFreedWhileItEditsNeverCallsIt) {
  struct Case {
    const char* name;
    std::function<void(HeadlessBackend&, TextField&)> next;
  };
  const std::vector<Case> cases = {
      {"another field is tapped", [](HeadlessBackend& hb, TextField&) { hb.tap({150, 215}); }},
      {"keys are typed", [](HeadlessBackend& hb, TextField&) {
         hb.typeText("ab");
         hb.pressBackspace();
       }},
      {"return is pressed", [](HeadlessBackend& hb, TextField&) { hb.pressReturn(); }},
      {"the field is resigned", [](HeadlessBackend&, TextField& f) { f.resignFirstResponder(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessBackend hb;
    auto w = hb.makeWindow();
    auto f = std::make_shared<TextField>(Rect(100, 100, 120, 30));
    auto other = std::make_shared<TextField>(Rect(100, 200, 120, 30));
    w->addSubview(f);
    w->addSubview(other);
    int calls = 0;
    auto d = std::make_unique<CountingField>(calls);
    f->setDelegate(d.get());
    hb.tap({150, 115});
    ASSERT_EQ(w->firstResponder(), f.get());
    ASSERT_GT(calls, 0);
    d.reset();  // the screen goes; its field stays and edits
    calls = 0;
    EXPECT_EQ(f->delegate(), nullptr);
    c.next(hb, *f);
    EXPECT_EQ(calls, 0);
    // Without a delegate the field edits as one that never had one.
    hb.tap({150, 115});
    hb.typeText("7");
    EXPECT_EQ(w->firstResponder(), f.get());
    EXPECT_EQ(f->text().back(), '7');
    EXPECT_EQ(calls, 0);
  }
}

// A delegate set again after another was freed is called as usual: the
// holder follows the delegate it was last given.
TEST(DelegateLifetimeTest, AFieldCallsTheDelegateGivenAfterTheFreedOne) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto f = std::make_shared<TextField>(Rect(100, 100, 120, 30));
  w->addSubview(f);
  int gone = 0;
  int kept = 0;
  auto first = std::make_unique<CountingField>(gone);
  CountingField second(kept);
  f->setDelegate(first.get());
  first.reset();
  f->setDelegate(&second);
  hb.tap({150, 115});
  hb.typeText("1");
  EXPECT_EQ(gone, 0);
  EXPECT_GE(kept, 3);  // should begin, did begin, should change
  EXPECT_EQ(f->delegate(), &second);
}

class Answers : public AlertViewDelegate {
 public:
  explicit Answers(std::vector<int>& log) : log_(log) {}
  void clickedButtonAtIndex(AlertView&, int i) override { log_.push_back(i); }
  void willDismissWithButtonIndex(AlertView&, int i) override { log_.push_back(i); }
  void didDismissWithButtonIndex(AlertView&, int i) override { log_.push_back(i); }

 private:
  std::vector<int>& log_;
};

TEST(DelegateLifetimeTest, AnAlertAnsweredAfterItsDelegateIsFreedStillCloses) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  w->setRootViewController(std::make_shared<ViewController>());
  std::vector<int> answers;
  auto d = std::make_unique<Answers>(answers);
  auto a = std::make_shared<AlertView>("Restore", "Replace the library?", d.get(), "Cancel",
                                       std::vector<std::string>{"Restore"});
  a->show();
  hb.runPass();
  ASSERT_TRUE(a->isVisible());
  d.reset();
  EXPECT_EQ(a->delegate(), nullptr);
  hb.pressReturn();  // answers with the default button
  hb.runPass();
  EXPECT_FALSE(a->isVisible());
  EXPECT_EQ(AlertView::visibleAlert(), nullptr);
  EXPECT_TRUE(answers.empty());
}

class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  int64_t numberOfRowsInSection(TableView&, int64_t) override { return 3; }
  TableViewCellPtr cellForRowAtIndexPath(TableView&, const IndexPath&) override {
    return std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
  }
  void didSelectRowAtIndexPath(TableView&, const IndexPath&) override { ++*selected; }
  std::shared_ptr<int> selected = std::make_shared<int>(0);
};

TEST(DelegateLifetimeTest, ATableWhoseControllerIsFreedShowsNoRowsAndTakesTaps) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto t = std::make_shared<TableView>(Rect(0, 0, 300, 300));
  w->addSubview(t);
  auto rows = std::make_unique<Rows>();
  const std::shared_ptr<int> selected = rows->selected;
  t->setDataSource(rows.get());
  t->setTableDelegate(rows.get());
  t->reloadData();
  t->layoutIfNeeded();
  ASSERT_EQ(t->numberOfRowsInSection(0), 3);
  hb.tap({100, 20});
  ASSERT_EQ(*selected, 1);
  rows.reset();
  EXPECT_EQ(t->dataSource(), nullptr);
  EXPECT_EQ(t->tableDelegate(), nullptr);
  hb.tap({100, 70});  // a row still on screen from before
  EXPECT_EQ(*selected, 1);
  t->reloadData();
  t->layoutIfNeeded();
  EXPECT_EQ(t->numberOfSections(), 0);
  t->setContentOffset({0, 10});
}

}  // namespace
