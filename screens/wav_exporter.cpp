#include "screens/wav_exporter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/bounce.h"
#include "engine/interfaces/recording_source.h"
#include "platform/foundation/shown_path.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/write_failure_alert.h"

// The recorder keeps its delegate alive in the messages it queues; this
// small object lets those outlive the exporter harmlessly.
class WavExporter::RecorderDelegate : public AudioFileRecorderDelegate {
 public:
  explicit RecorderDelegate(std::weak_ptr<WavExporter> owner) : owner_(std::move(owner)) {}
  void alertDiskFull(const AudioFileShortage& shortage) override {
    if (auto o = owner_.lock()) o->alertDiskFull(shortage);
  }
  void bounceFileSaved(const std::string& path) override {
    if (auto o = owner_.lock()) o->bounceFileSaved(path);
  }
  void realTimeRecAudioFileSaved(const std::string& path) override {
    if (auto o = owner_.lock()) o->realTimeRecAudioFileSaved(path);
  }
  void realTimeRecAudioFileStopped(const std::string& path, double seconds,
                                   const std::optional<AudioFileShortage>& shortage) override {
    if (auto o = owner_.lock()) o->alertRecordingStopped(path, seconds, shortage);
  }
  void audioFileSaveFailed(const std::string& path, const std::string& reason) override {
    if (auto o = owner_.lock()) o->alertAudioRecWriteError(path, reason);
  }

 private:
  std::weak_ptr<WavExporter> owner_;
};

namespace {

enum class Rounded { Down, Up };

// "580 KB", "12.5 MB", "1.2 GB". What a file needs is rounded up and what
// a disk can take down, so that the two never read as if the file fitted
// when it does not; an amount rounded up never reads as nothing.
std::string sizeText(uint64_t bytes, Rounded rounded) {
  const auto round = [&](double v) { return rounded == Rounded::Up ? std::ceil(v - 1e-9) : std::floor(v + 1e-9); };
  char text[32];
  const double kb = static_cast<double>(bytes) / 1024.0;
  if (kb < 1000.0) {
    double whole = round(kb);
    if (rounded == Rounded::Up && bytes > 0 && whole < 1) whole = 1;
    std::snprintf(text, sizeof text, "%.0f KB", whole);
    return text;
  }
  const double mb = kb / 1024.0;
  const bool gb = mb >= 1000.0;
  const double tenths = round((gb ? mb / 1024.0 : mb) * 10.0) / 10.0;
  std::snprintf(text, sizeof text, "%.1f", tenths);
  std::string number = text;
  if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
  return number + (gb ? " GB" : " MB");
}

// The room a disk short of it has, as the alerts say it: what it can still
// take beside the part it keeps free, so that nobody has to subtract.
std::string roomText(const AudioFileShortage& s) {
  const std::string kept = "it keeps its last " + sizeText(s.reservedBytes, Rounded::Up) + " free";
  if (s.freeBytes > s.reservedBytes)
    return "that disk can take only " + sizeText(s.freeBytes - s.reservedBytes, Rounded::Down) + " more: " + kept;
  return "that disk has " + sizeText(s.freeBytes, Rounded::Down) + " free, and " + kept + ", so it takes nothing more";
}

void showAlert(const std::string& title, const std::string& message) {
  auto alert = std::make_shared<platform::AlertView>(title, message, nullptr, std::string("OK"),
                                                     std::vector<std::string>{});
  alert->show();
}

}  // namespace

WavExporter::WavExporter(RecordingSource* engine, WavExporterHost* host, AudioFileRecorderEnvironment environment)
    : engine_(engine), host_(host), environment_(std::move(environment)) {
  // The saved-file report arrives after the bounce has returned, as the
  // platform's main queue delivers it.
  environment_.mainQueue = [](std::function<void()> block) { platform::dispatchAsyncMain(std::move(block)); };
}

WavExporter::~WavExporter() {
  if (interaction_) interaction_->setDelegate(nullptr);
}

void WavExporter::bounceCurrentPattern() {
  if (host_) {
    host_->disposeAllPopover(true);
    host_->prepareToBounce();
  }
  bounce();
  if (host_) host_->bounceDidFinish();
}

void WavExporter::bounce() {
  lastOutcome_ = AudioFileRecorder::Outcome::None;
  beginFailed_ = false;
  if (!engine_) return;
  if (!delegate_) delegate_ = std::make_shared<RecorderDelegate>(weak_from_this());
  AudioFileRecorder recorder(engine_, 0, environment_);
  recorder.setDelegate(delegate_);
  recorder.setBounceMode(true);
  // An empty pattern makes no file and says nothing; only a refused begin
  // is told to the user.
  beginFailed_ = ::bounceCurrentPattern(*engine_, recorder) == BounceResult::Refused;
  lastOutcome_ = recorder.lastOutcome();
  if (lastOutcome_ == AudioFileRecorder::Outcome::NotOpened) {
    // A folder that takes no file (a read-only disk) is said like a write
    // that failed, with where and why.
    const std::string message = bounceNotSavedMessage(recorder.documentsDirectory(),
                                                      recorder.notOpenedReason());
    platform::dispatchAsyncMain([message] { showAlert(kWriteErrorTitle, message); });
  }
  if (beginFailed_) {
    // The live output still had the engine: nothing was rendered.
    std::weak_ptr<WavExporter> weak = weak_from_this();
    platform::dispatchAsyncMain([weak] {
      if (auto self = weak.lock()) self->alertBounceFailed();
    });
  }
}

void WavExporter::sendAudioFileSavedNofificationMessage(const std::string& fileName, uint64_t displayTimeIndex) {
  if (host_) host_->sendNotificationMessage("Saved as " + fileName + ".", displayTimeIndex);
}

void WavExporter::bounceFileSaved(const std::string& path) {
  const std::filesystem::path file(path);
  sendAudioFileSavedNofificationMessage(file.filename().string(), kBannerTime);
  std::weak_ptr<WavExporter> weak = weak_from_this();
  platform::dispatchAfterMain(kOpenInDelay, [weak, file] {
    if (auto self = weak.lock()) self->presentOpenInMenu(file);
  });
}

void WavExporter::presentOpenInMenu(const std::filesystem::path& file) {
  if (interaction_) {
    // A menu still up from the bounce before closes first (and its file goes).
    auto previous = interaction_;
    previous->dismissMenuAnimated(false);
  }
  interaction_ = platform::DocumentInteractionController::interactionControllerWithURL(file);
  interaction_->setDelegate(this);
  platform::View* anchor = host_ ? host_->openInMenuAnchor() : nullptr;
  if (anchor) interaction_->presentOpenInMenuFromRect(anchor->bounds(), anchor, true);
  // Without a place for the menu the file simply stays in the documents folder.
}

void WavExporter::realTimeRecAudioFileSaved(const std::string& path) {
  sendAudioFileSavedNofificationMessage(std::filesystem::path(path).filename().string(), kBannerTime);
}

std::string WavExporter::shortPlace(const std::filesystem::path& file) {
  // Short enough for the banner's two lines: below the home folder as
  // "~/...", elsewhere the folder's own name and the file's.
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::filesystem::path relative = file.lexically_relative(home);
    if (!relative.empty() && relative.begin()->string() != "..") return "~/" + relative.string();
  }
  return (file.parent_path().filename() / file.filename()).string();
}

void WavExporter::documentInteractionControllerDidDismissOpenInMenu(platform::DocumentInteractionController& c) {
  if (c.copyFailure()) {
    // The copy the user asked for is not there: the file in the documents
    // folder is the only one, and stays.
    platform::showWriteFailureAlert(kNotCopiedTitle, notCopiedMessage(c.url(), *c.copyFailure()));
    return;
  }
  std::error_code ec;
  if (std::filesystem::exists(c.url(), ec)) std::filesystem::remove(c.url(), ec);
  // The banner said "Saved as": what the user picked in the menu says what
  // became of it, and where a copy went.
  if (!host_ || !c.chosenItem()) return;
  if (c.lastCopy()) {
    host_->sendNotificationMessage("Copied to " + shortPlace(*c.lastCopy()) + ".", kBannerTime);
  } else {
    host_->sendNotificationMessage(c.url().filename().string() + " was not kept.", kBannerTime);
  }
}

std::string WavExporter::notCopiedMessage(const std::filesystem::path& file, const platform::WriteFailure& failure) {
  const std::string next = platform::failedForWantOfRoom(failure) ? "once there is room on the disk"
                                                                  : "to a folder that takes files";
  return file.filename().string() + " could not be copied to " + platform::failedWriteText(failure) +
         ".\n\nThe bounce is kept in the documents folder (" + platform::shownPath(file) + "): copy it from there " + next + ".";
}

std::string WavExporter::diskFullMessage(const AudioFileShortage& s) {
  std::string why;
  std::string next = "Free some space on that disk, then bounce again.";
  if (s.neededBytes > 0) {
    why = "The bounce needs " + sizeText(s.neededBytes, Rounded::Up) + " in " + platform::shownPath(s.folder) + ", but " +
          roomText(s) + ".";
    // How much has to be freed for it, the part the disk keeps free made
    // whole first: the one figure the user acts on.
    const uint64_t wanted = s.neededBytes + s.reservedBytes;
    if (wanted > s.freeBytes)
      next = "Free at least " + sizeText(wanted - s.freeBytes, Rounded::Up) + " on that disk, then bounce again.";
  } else if (!s.reason.empty()) {
    why = "The disk of " + platform::shownPath(s.folder) + " ran out of room while the file was written (" + s.reason + ").";
  } else {
    why = "There is no room for the file in " + platform::shownPath(s.folder) + ": " + roomText(s) + ".";
  }
  return std::string(kDiskFullMessage) + "\n\n" + why + " Nothing was saved.\n\n" + next;
}

void WavExporter::alertDiskFull(const AudioFileShortage& shortage) {
  showAlert(kDiskFullTitle, diskFullMessage(shortage));
}

std::string WavExporter::writeErrorMessage(const std::string& path, const std::string& reason) {
  platform::WriteFailure failure;
  failure.path = path;
  failure.reason = reason;
  return std::string(kWriteErrorMessage) + "\n\n" + platform::failedWriteText(failure) +
         ".\n\nNothing was kept under that name. Once that disk takes files again, bounce again.";
}

void WavExporter::alertAudioRecWriteError(const std::string& path, const std::string& reason) {
  platform::showWriteFailureAlert(kWriteErrorTitle, writeErrorMessage(path, reason));
}

std::string WavExporter::bounceNotSavedMessage(const std::filesystem::path& folder, const std::string& reason) {
  return std::string(kWriteErrorMessage) + "\n\nThe bounce could not be saved: " + platform::shownPath(folder) +
         " did not take its file (" + reason + ").\n\nOnce that folder takes files again, bounce again.";
}

std::string WavExporter::recordingStoppedMessage(const std::string& path, double seconds,
                                                 const std::optional<AudioFileShortage>& shortage) {
  const long whole = std::lround(std::floor(seconds));
  char length[32];
  std::snprintf(length, sizeof length, "%ld:%02ld", whole / 60, whole % 60);
  const std::string kept = platform::shownPath(path) + " keeps the first " + length + " of the recording.";
  if (!shortage) return kept + "\n\nIt stopped there: a recording lasts two hours at most.";
  const uint64_t room = shortage->freeBytes > shortage->reservedBytes ? shortage->freeBytes - shortage->reservedBytes : 0;
  return kept + "\n\nIt stopped there: there was no more room in " + platform::shownPath(shortage->folder) +
         " (the recording took the " + sizeText(room, Rounded::Down) + " that disk had beside the last " +
         sizeText(shortage->reservedBytes, Rounded::Up) +
         ", which it keeps free).\n\nFree some space on that disk before the next recording.";
}

void WavExporter::alertRecordingStopped(const std::string& path, double seconds,
                                        const std::optional<AudioFileShortage>& shortage) {
  showAlert(kRecordingStoppedTitle, recordingStoppedMessage(path, seconds, shortage));
}

void WavExporter::alertBounceFailed() { showAlert(kBounceFailedTitle, kBounceFailedMessage); }
