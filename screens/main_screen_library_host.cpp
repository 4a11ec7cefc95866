#include "screens/main_screen_library_host.h"

#include "app/z31647_view_controller.h"
#include "modes/ti_state_mediator.h"
#include "modes/z31647_state.h"

// The controller while it still has its engine: at shutdown the panel lets
// go of the engine before the screens it hosts are gone, and the engine
// observer's last notifications still reach those screens then.
std::shared_ptr<Z31647ViewController> MainScreenLibraryHost::live() const {
  auto c = controller_.lock();
  return c && c->synth() ? c : nullptr;
}

Synth* MainScreenLibraryHost::synth() const {
  auto c = live();
  return c ? c->synth() : nullptr;
}

void MainScreenLibraryHost::changePattern(int32_t number) {
  if (auto c = live()) c->changePattern(number);
}

void MainScreenLibraryHost::playButWaitUntilCurrentPatternFinished(bool wait) {
  if (auto c = live()) c->playButWaitUntilCurrentPatternFinished(wait);
}

void MainScreenLibraryHost::currentModePatternChanged() {
  if (auto c = live()) c->stateMediator().currentState()->patternChanged(c.get());
}

int32_t MainScreenLibraryHost::currentStateIndex() const {
  auto c = live();
  return c ? static_cast<int32_t>(c->stateMediator().currentStateIndex()) : 0;
}

void MainScreenLibraryHost::changeFunction(int64_t key) {
  if (auto c = live()) c->changeFunction(key);
}

void MainScreenLibraryHost::reloadPattern() {
  if (auto c = live()) c->reloadPattern();
}

void MainScreenLibraryHost::initializeAllPattern() {
  if (auto c = live()) c->initializeAllPattern();
}

bool MainScreenLibraryHost::storeData() {
  auto c = live();
  return c && c->storeData();
}
