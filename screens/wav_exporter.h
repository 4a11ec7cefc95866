#pragma once
// The bounce to WAV as the main screen runs it: the current pattern is
// rendered off line into a WAV file in the documents folder, the user is
// told the file's name in the notification banner, and the file is then
// offered through the Open-In menu; it is removed from the documents folder
// once that menu closes.
//
// On the desktop the Open-In menu offers to save a copy in the user's folder
// for such files (Downloads, or $IGB_EXPORT_DIR) or to open a copy with the
// desktop's default program for WAV files; the copy is complete before the
// menu reports that it closed, so removing the original loses nothing. What
// the user picks is said on the banner next: where the copy went, or that
// the file was not kept (Cancel, or a touch beside the menu). A copy that
// did not land is said in an alert (the folder, the system's reason), and
// the file then stays in the documents folder: the bounce is not lost. A
// bounce or recording whose file could not be written whole says which
// file and the system's reason, and that nothing was kept under its name.
//
// The bounce runs on the main thread and blocks it while it renders. The
// engine's begin-bounce waits only for a live render already under way, and
// only half a second; when it gives up, nothing is rendered and the user is
// told so. A full disk, a failed write and a failed begin each end in an
// alert; none shows a banner or a menu. A bounce that would not fit beside
// the disk's reserve is refused before its file is made, with the folder,
// what it needs and what the disk has: nothing cut short is ever offered
// as the bounce.
//
// Main thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_file_recorder.h"
#include "platform/ui/document_interaction.h"
#include "platform/ui/view.h"

class RecordingSource;

// What the bounce asks of the main screen.
class WavExporterHost {
 public:
  virtual ~WavExporterHost() = default;
  // Closes whatever screen the main screen presents.
  virtual void disposeAllPopover(bool flag) = 0;
  // Stops the sequencer and resets the panel's transport state.
  virtual void prepareToBounce() = 0;
  // The panel redrawn from the engine, the play button reset, the menu closed.
  virtual void bounceDidFinish() = 0;
  virtual void sendNotificationMessage(const std::string& text, uint64_t displayTimeIndex) = 0;
  // Where the Open-In menu hangs (the menu bar's export button); nullptr
  // when there is none.
  virtual platform::View* openInMenuAnchor() = 0;
};

class WavExporter : public platform::DocumentInteractionControllerDelegate,
                    public std::enable_shared_from_this<WavExporter> {
 public:
  static constexpr uint64_t kBannerTime = 8;
  static constexpr double kOpenInDelay = 0.03;
  static constexpr const char* kBounceFailedTitle = "Bounce Error";
  static constexpr const char* kDiskFullTitle = "Disk Space Warning";
  static constexpr const char* kDiskFullMessage = "There is not enough free space on the device.";
  static constexpr const char* kWriteErrorTitle = "Write Error";
  static constexpr const char* kWriteErrorMessage = "iGROOVEBIX failed to write audio data.";
  static constexpr const char* kRecordingStoppedTitle = "Recording Stopped";
  static constexpr const char* kBounceFailedMessage =
      "The sound output did not release the engine, so the pattern was not bounced. Please try again.";

  // `engine` and `host` outlive the exporter. The recorder environment is
  // for tests (documents folder, free space); its main queue is always the
  // main run loop's.
  WavExporter(RecordingSource* engine, WavExporterHost* host, AudioFileRecorderEnvironment environment = {});
  ~WavExporter() override;

  void setEngine(RecordingSource* engine) { engine_ = engine; }

  void bounceCurrentPattern();
  void bounce();
  // ---- the recorder's reports, on the main thread
  void bounceFileSaved(const std::string& path);
  void realTimeRecAudioFileSaved(const std::string& path);
  void sendAudioFileSavedNofificationMessage(const std::string& fileName, uint64_t displayTimeIndex);
  // No room for the file: where, what it needed and what the disk had.
  void alertDiskFull(const AudioFileShortage& shortage);
  static std::string diskFullMessage(const AudioFileShortage& shortage);
  // The file at `path` could not be written whole and was removed, for
  // `reason`: said with the file and the reason under the alert's own words.
  void alertAudioRecWriteError(const std::string& path, const std::string& reason);
  static std::string writeErrorMessage(const std::string& path, const std::string& reason);
  // A recording that its limit ended: what is kept, and why it stopped.
  void alertRecordingStopped(const std::string& path, double seconds, const std::optional<AudioFileShortage>& shortage);
  static std::string recordingStoppedMessage(const std::string& path, double seconds,
                                             const std::optional<AudioFileShortage>& shortage);
  void alertBounceFailed();
  static constexpr const char* kNotCopiedTitle = "Not Copied";
  // What the alert of a copy that did not land says: which file, where to,
  // why, and where the bounce is kept instead.
  static std::string notCopiedMessage(const std::filesystem::path& file, const platform::WriteFailure& failure);
  // The bounce's file could not be made in `folder`, for `reason`.
  static std::string bounceNotSavedMessage(const std::filesystem::path& folder, const std::string& reason);

  void documentInteractionControllerDidDismissOpenInMenu(platform::DocumentInteractionController& c) override;
  // Where a copy went, as the banner says it.
  static std::string shortPlace(const std::filesystem::path& file);
  // The Open-In controller of the last saved bounce (kept while its menu is up,
  // replaced by the next bounce).
  platform::DocumentInteractionController* interactionViewController() const { return interaction_.get(); }
  // What the last bounce did (tests ask).
  AudioFileRecorder::Outcome lastOutcome() const { return lastOutcome_; }
  bool lastBeginFailed() const { return beginFailed_; }

 private:
  class RecorderDelegate;
  void presentOpenInMenu(const std::filesystem::path& file);

  RecordingSource* engine_;
  WavExporterHost* host_;
  AudioFileRecorderEnvironment environment_;
  std::shared_ptr<RecorderDelegate> delegate_;
  std::shared_ptr<platform::DocumentInteractionController> interaction_;
  AudioFileRecorder::Outcome lastOutcome_ = AudioFileRecorder::Outcome::None;
  bool beginFailed_ = false;
};
