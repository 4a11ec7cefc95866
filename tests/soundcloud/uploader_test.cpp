/*
 * Tests TSSoundCloudUploader against the fake service. Each test signs in, writes a 200000-byte
 * audio file and a 5000-byte data file into documents, and scripts the track and attachment
 * replies from fields it can change between runs. An uploader is made from the track's form
 * parameters plus optional attachment parameters, given a RecordingUploaderDelegate, and started
 * with upload. The main loop is then pumped until the delegate's log ends. The tests compare the
 * log, the progress fractions, the requests the server saw and which files remain. With an
 * attachment, a 0.3 s one-shot timer separates the track's post from the attachment's post to the
 * new track's attachments path.
 */
#include "soundcloud/ts_soundcloud_uploader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/runloop/run_loop.h"
#include "support/temporary_folder.h"
#include "tests/soundcloud/soundcloud_test_support.h"

using igbtest::HttpRequest;
using igbtest::HttpResponse;
using igbtest::pumpMainLoopUntil;
using namespace tssc;

namespace {

// Logs each notice as a word, keeps every progress value and the last error, and snapshots the
// loop at the moment the attachment starts.
struct RecordingUploaderDelegate : SoundCloudUploaderDelegate {
  std::vector<std::string> log;
  std::vector<float> progress;
  std::optional<platform::Error> error;
  // How many progress reports had come when the attachment began.
  size_t progressAtStartData = 0;
  // The main loop's timers when the attachment began (its pause's among
  // them), and the loop's time at the attachment's first progress report,
  // once its bytes go out.
  std::vector<std::shared_ptr<platform::Timer>> timersAtStartData;
  std::optional<double> firstDataProgressAt;
  // Every override is called with the uploader, which this recorder ignores.
  void soundCloudUploaderStartToUploadAudio(TSSoundCloudUploader&) override { log.push_back("start-audio"); }
  void soundCloudUploaderUploadedAudio(TSSoundCloudUploader&) override { log.push_back("uploaded-audio"); }
  void soundCloudUploaderStartToUploadData(TSSoundCloudUploader&) override {
    log.push_back("start-data");
    // Takes the snapshot at this notice, so the tests can find the pause timer among it and split
    // the progress values into the track's and the attachment's.
    timersAtStartData = platform::RunLoop::main().scheduledTimers();
    progressAtStartData = progress.size();
  }
  void soundCloudUploaderUploadedData(TSSoundCloudUploader&) override { log.push_back("uploaded-data"); }
  void soundCloudUploaderDidSendBytes(TSSoundCloudUploader&, float status) override {
    // Runs of progress reports collapse to one word, so log comparisons do not depend on how many
    // pieces a body went out in, while every value still lands in progress.
    if (log.empty() || log.back() != "progress") log.push_back("progress");
    progress.push_back(status);
    // An empty snapshot marks that the attachment has not started. Only the first report after
    // start-data is timed.
    if (!timersAtStartData.empty() && !firstDataProgressAt) firstDataProgressAt = platform::RunLoop::main().now();
  }
  void soundCloudUploaderDidFailed(TSSoundCloudUploader&, const platform::Error& e) override {
    log.push_back("failed");
    error = e;
  }
  void soundCloudUploaderUpdatedTrack(TSSoundCloudUploader&) override { log.push_back("updated"); }
  // uploaded-audio also ends the log when an attachment is still to follow, so tests that expect
  // data wait for more than this.
  bool ended() const {
    return !log.empty() && (log.back() == "failed" || log.back() == "uploaded-data" || log.back() == "uploaded-audio");
  }
};

class UploaderTest : public igbtest::SharingTest {
 protected:
  void SetUp() override {
    igbtest::SharingTest::SetUp();
    // Signs in first, so the account and its first token exist before any upload.
    ASSERT_TRUE(signIn());
    audio_ = documents() / "Bounce 120 BPM.wav";
    data_ = documents() / "pattern.dat";
    std::string bytes;
    // Each byte is i × 31 cut to a char, so the content varies across all values. The
    // byte-for-byte check on the file part then catches any altered byte.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 31));
    std::ofstream(audio_, std::ios::binary) << bytes;
    audioBytes_ = bytes;
    std::ofstream(data_, std::ios::binary) << std::string(5000, 'p');
    sc_.setScript([this](const HttpRequest& r) { return serve(r); });
  }
  HttpResponse serve(const HttpRequest& r) {
    // The status and reply fields are read on each request, so a test can change them between
    // uploads without setting a new script.
    if (r.path == "/tracks.json") return igbtest::FakeService::reply(trackStatus_, trackReply_);
    // The attachment path carries the track id from trackReply_, so it matches only if the
    // uploader takes the id from the track's reply.
    if (r.path == "/tracks/4294967296/attachments.json")
      return igbtest::FakeService::reply(attachmentStatus_, "{\"id\":5,\"href\":\"https://x/5\"}");
    return igbtest::FakeService::reply(404, "{}");
  }
  nxoauth2::NXOAuth2Parameters audioParams() {
    SoundCloudInformationObject info(true, true);
    info.fileURL = platform::URL::fileURLWithPath(audio_);
    info.title = "Bounce";
    info.tempo = 120.0;
    // A form that is not valid is reported as a failure but still returned, so the test goes on.
    EXPECT_TRUE(info.isValid());
    return info.output();
  }
  nxoauth2::NXOAuth2Parameters dataParams() {
    // The attachment's form has one field, its file.
    return {{"attachment[asset_data]", platform::URL::fileURLWithPath(data_)}};
  }

  std::filesystem::path audio_, data_;
  std::string audioBytes_;
  int trackStatus_ = 201;
  int attachmentStatus_ = 201;
  std::string trackReply_ =
      "{\"id\":4294967296,\"permalink_url\":\"https://soundcloud.com/dj/bounce\",\"artwork_url\":null,"
      "\"user\":{\"avatar_url\":\"https://i1.sndcdn.com/avatar.jpg\"},\"title\":\"Bounce\",\"user_id\":9007199254740993}";
};

TEST_F(UploaderTest, AudioOnlyUploadsTheTrackAndKeepsTheFile) {
  // With no attachment parameters, the upload ends after the track.
  auto uploader = TSSoundCloudUploader::make(audioParams(), std::nullopt);
  RecordingUploaderDelegate d;
  uploader->setDelegate(&d);
  EXPECT_FALSE(uploader->hasDataParam());
  uploader->upload();
  EXPECT_TRUE(uploader->connectionId());
  ASSERT_TRUE(pumpMainLoopUntil([&] { return d.ended(); }));
  EXPECT_EQ(d.log, (std::vector<std::string>{"start-audio", "progress", "uploaded-audio"}));
  EXPECT_FALSE(uploader->connectionId());
  EXPECT_FLOAT_EQ(d.progress.back(), 1.0f);
  // Progress never goes backward across reports.
  for (size_t i = 1; i < d.progress.size(); ++i) EXPECT_GE(d.progress[i], d.progress[i - 1]);
  EXPECT_EQ(uploader->uploadedTrackLink(), "https://soundcloud.com/dj/bounce");
  EXPECT_EQ(uploader->uploadedTrackImage(), "https://i1.sndcdn.com/avatar.jpg");  // no artwork: the avatar
  EXPECT_EQ(uploader->uploadedTrackTitle(), "Bounce");
  EXPECT_EQ(uploader->uploadedTrackId(), 4294967296LL);
  EXPECT_EQ(uploader->uploadedTrackUserId(), 9007199254740993LL);
  EXPECT_TRUE(std::filesystem::exists(audio_));

  // The request as the service sees it: one part per field, the file part binary and byte-identical.
  const auto reqs = sc_.apiRequests();
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  // tok-1 is the token issued at sign-in, since no refresh happened.
  EXPECT_EQ(r.header("Authorization"), "OAuth tok-1");
  EXPECT_FALSE(r.chunked);
  // The body is sent with a known length rather than chunked, and that length matches what the
  // server received.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.bodyLength));
  // The parts are split with the boundary read from the request's Content-Type.
  auto parts = igbtest::parseMultipart(r.body, *igbtest::boundaryOf(*r.header("Content-Type")));
  ASSERT_TRUE(parts);
  std::vector<std::string> names;
  for (auto& p : *parts) names.push_back(p.name.value_or("?"));
  // The file part comes first, then the fields in this fixed order.
  EXPECT_EQ(names, (std::vector<std::string>{"track[asset_data]", "track[title]", "track[description]", "track[genre]",
                                             "track[sharing]", "track[bpm]", "track[track_type]", "track[license]",
                                             "track[tag_list]"}));
  const auto& file = (*parts)[0];
  EXPECT_EQ(file.fileName, "Bounce 120 BPM.wav");
  EXPECT_NE(file.headerBlock.find("Content-Transfer-Encoding: binary"), std::string::npos);
  EXPECT_NE(file.headerBlock.find("Content-Type: application/octet-stream"), std::string::npos);
  EXPECT_TRUE(file.content == audioBytes_);
  // Part 5 is track[bpm], and tempo 120.0 goes out with one decimal place.
  EXPECT_EQ((*parts)[5].content, "120.0");
}

TEST_F(UploaderTest, WithDataTheAttachmentFollowsAfterThePause) {
  auto uploader = TSSoundCloudUploader::make(audioParams(), dataParams());
  RecordingUploaderDelegate d;
  uploader->setDelegate(&d);
  uploader->upload();
  // ended() is already true at uploaded-audio, so this waits for the attachment's own end.
  ASSERT_TRUE(pumpMainLoopUntil([&] { return d.ended() && d.log.back() != "uploaded-audio"; }));
  std::vector<std::string> expected{"start-audio", "progress", "uploaded-audio", "start-data", "progress",
                                    "uploaded-data"};
  EXPECT_EQ(d.log, expected);
  const auto reqs = sc_.apiRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].path, "/tracks/4294967296/attachments.json");
  EXPECT_EQ(igbtest::fieldNames(reqs[1]), (std::vector<std::string>{"attachment[asset_data]"}));
  // The attachment's field carries the data file's 5000 bytes unchanged.
  EXPECT_EQ(igbtest::formMap(reqs[1]).at("attachment[asset_data]"), std::string(5000, 'p'));
  // The user's own file stays.
  EXPECT_TRUE(std::filesystem::exists(audio_));
  // The attachment's progress starts again from the beginning: the track's
  // reports ended at 1, then the attachment's rise again to 1 for its own bytes.
  ASSERT_GT(d.progressAtStartData, 0u);
  // There are reports both before and after start-data, and the last one before it is 1.
  ASSERT_LT(d.progressAtStartData, d.progress.size());
  EXPECT_FLOAT_EQ(d.progress[d.progressAtStartData - 1], 1.0f);
  // The body goes out a piece at a time (the part's header before its file),
  // so the first report covers only the header, a small share of the
  // attachment's own bytes; a count carried on from the track would start
  // near 1.
  EXPECT_LT(d.progress[d.progressAtStartData], 0.5f);
  EXPECT_GT(d.progress[d.progressAtStartData], 0.0f);
  for (size_t i = d.progressAtStartData + 1; i < d.progress.size(); ++i) EXPECT_GE(d.progress[i], d.progress[i - 1]);
  EXPECT_FLOAT_EQ(d.progress.back(), 1.0f);
}

TEST_F(UploaderTest, ATemporaryAudioCopyIsDeletedOnceTheTrackExists) {
  // The third argument marks the audio as a temporary copy, and it is gone by the time the
  // attachment starts.
  auto uploader = TSSoundCloudUploader::make(audioParams(), dataParams(), true);
  RecordingUploaderDelegate d;
  uploader->setDelegate(&d);
  // Timers that existed before upload are set aside, so only the ones the upload scheduled are
  // compared.
  const std::vector<std::shared_ptr<platform::Timer>> before = platform::RunLoop::main().scheduledTimers();
  uploader->upload();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return std::find(d.log.begin(), d.log.end(), "start-data") != d.log.end(); }));
  EXPECT_FALSE(std::filesystem::exists(audio_));
  // isPausing is true while the attachment waits on its timer.
  EXPECT_TRUE(uploader->isPausing());
  ASSERT_TRUE(pumpMainLoopUntil([&] { return d.log.back() == "uploaded-data"; }));
  // The pause is the one timer the upload started: 0.3 s from its start,
  // not from the notice that follows it, to the attachment's first bytes.
  // How busy the machine is decides how late those go, never how early.
  std::vector<std::shared_ptr<platform::Timer>> started;
  // Keeps the timers in the start-data snapshot that were not there before upload.
  for (const auto& t : d.timersAtStartData)
    if (std::find(before.begin(), before.end(), t) == before.end()) started.push_back(t);
  ASSERT_EQ(started.size(), 1u);
  const platform::Timer& pause = *started[0];
  EXPECT_FALSE(pause.repeats());
  EXPECT_DOUBLE_EQ(pause.timeInterval(), 0.3);
  ASSERT_TRUE(d.firstDataProgressAt);
  // The attachment's first report can come only at or after the timer's fire date.
  EXPECT_GE(*d.firstDataProgressAt, pause.fireDate());
}

TEST_F(UploaderTest, FailuresEndTheUpload) {
  // Each row sets the replies for one upload, then gives the log, the error code and the number of
  // API requests expected. A code of -1 marks a track reply that cannot be read as JSON or has no
  // id.
  const struct {
    const char* what;
    int trackStatus;
    std::string trackReply;
    int attachmentStatus;
    std::vector<std::string> log;
    int64_t code;
    size_t requests;
  } table[] = {
      {"track refused", 500, "{}", 201, {"start-audio", "progress", "failed"}, 500, 1},
      {"reply not JSON", 201, "<html>", 201, {"start-audio", "progress", "failed"}, -1, 1},
      {"reply without id", 201, "{\"title\":\"x\"}", 201, {"start-audio", "progress", "failed"}, -1, 1},
      {"attachment refused", 201, "", 422,
       {"start-audio", "progress", "uploaded-audio", "start-data", "progress", "failed"}, 422, 2},
  };
  const std::string goodReply = trackReply_;
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    // Requests are cleared for each row, so the count is per upload.
    sc_.server().clearRequests();
    trackStatus_ = row.trackStatus;
    attachmentStatus_ = row.attachmentStatus;
    // An empty reply in a row means the good reply, which the attachment row needs so the track
    // succeeds first.
    trackReply_ = row.trackReply.empty() ? goodReply : row.trackReply;
    auto uploader = TSSoundCloudUploader::make(audioParams(), dataParams());
    RecordingUploaderDelegate d;
    uploader->setDelegate(&d);
    uploader->upload();
    ASSERT_TRUE(pumpMainLoopUntil([&] { return !d.log.empty() && d.log.back() == "failed"; }));
    // Waits 0.4 s, longer than the 0.3 s pause, to show that no attachment or other notice follows
    // a failure.
    pumpMainLoopUntil([] { return false; }, 0.4);
    EXPECT_EQ(d.log, row.log);
    // error was set by the failure notice the wait above saw.
    EXPECT_EQ(d.error->code, row.code);
    EXPECT_EQ(sc_.apiRequests().size(), row.requests);
    // These uploaders were not told their audio was temporary, so it stays even on failure.
    EXPECT_TRUE(std::filesystem::exists(audio_));
  }
}

TEST_F(UploaderTest, CancelDuringThePauseKeepsTheAttachmentBack) {
  auto uploader = TSSoundCloudUploader::make(audioParams(), dataParams());
  RecordingUploaderDelegate d;
  uploader->setDelegate(&d);
  uploader->upload();
  // At start-data the pause timer is pending and the attachment not yet sent.
  ASSERT_TRUE(pumpMainLoopUntil([&] { return !d.log.empty() && d.log.back() == "start-data"; }));
  uploader->cancel();
  // cancel ends the pause.
  EXPECT_FALSE(uploader->isPausing());
  // Waits 0.6 s, twice the pause, to show that the attachment never goes out and no notice
  // follows.
  pumpMainLoopUntil([] { return false; }, 0.6);
  EXPECT_EQ(sc_.apiRequests().size(), 1u);
  EXPECT_EQ(d.log.back(), "start-data");

  // Cancelled while the track is sent: nothing more is heard.
  auto second = TSSoundCloudUploader::make(audioParams(), std::nullopt);
  // The new script replaces the table's, so every request now gets 201 with id 1 after 300 ms.
  RecordingUploaderDelegate e;
  second->setDelegate(&e);
  sc_.setScript([](const HttpRequest&) {
    HttpResponse r = igbtest::FakeService::reply(201, "{\"id\":1}");
    // The delay keeps the track request open long enough for cancel to land while it is out.
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  second->upload();
  // Requests were not cleared, so the first uploader's track is one of the two, and the second is
  // this upload's.
  ASSERT_TRUE(waitForRequests(2));
  // Cancelled mid-request, the upload reports neither success nor failure afterwards.
  second->cancel();
  pumpMainLoopUntil([] { return false; }, 0.6);
  EXPECT_EQ(e.log.front(), "start-audio");
  EXPECT_EQ(std::count(e.log.begin(), e.log.end(), "uploaded-audio"), 0);
  EXPECT_EQ(std::count(e.log.begin(), e.log.end(), "failed"), 0);
}

TEST_F(UploaderTest, ArtworkWinsOverTheAvatarAndProgressIsAFraction) {
  trackReply_ = "{\"id\":7,\"artwork_url\":\"https://i1.sndcdn.com/art.jpg\",\"user\":{\"avatar_url\":\"a\"}}";
  auto uploader = TSSoundCloudUploader::make(audioParams(), std::nullopt);
  RecordingUploaderDelegate d;
  uploader->setDelegate(&d);
  // Progress is the first value over the second: 0/400 gives 0, 400/400 gives 1, and 0/0 gives 0.
  uploader->soundCloudAPIDidSendBytes(0, 400, {});
  uploader->soundCloudAPIDidSendBytes(400, 400, {});
  uploader->soundCloudAPIDidSendBytes(0, 0, {});
  EXPECT_EQ(d.progress, (std::vector<float>{0.0f, 1.0f, 0.0f}));
  uploader->upload();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return d.ended(); }));
  EXPECT_EQ(uploader->uploadedTrackImage(), "https://i1.sndcdn.com/art.jpg");
  // This reply has no permalink_url or user_id, so the link is empty and the user id absent.
  EXPECT_EQ(uploader->uploadedTrackLink(), "");
  EXPECT_FALSE(uploader->uploadedTrackUserId());
  // A track update's reply is reported as such.
  uploader->soundCloudAPIDidFinishWithData({}, {{"name", platform::Value("put_track")}});
  EXPECT_EQ(d.log.back(), "updated");
}

TEST_F(UploaderTest, ARefreshThatFailsForGoodEndsTheUploadWithItsError) {
  // The token expired long ago, so the request refreshes first; the refresh is refused.
  auto account = scsdk::SCSoundCloud::account();
  // The access token is rebuilt with its old strings and an expiry 3600 s in the past, so the next
  // request must refresh first.
  auto old = account->oauthAccount()->accessToken();
  account->oauthAccount()->oauthClient()->setAccessToken(nxoauth2::NXOAuth2AccessToken::make(
      old->accessToken(), old->refreshToken(), platform::Date{nxoauth2::nxoauth2_now().secondsSince1970 - 3600}));
  // With status 400, the fake service refuses the refresh grant with invalid_grant.
  sc_.setRefreshStatus(400);
  auto uploader = TSSoundCloudUploader::make(audioParams(), dataParams());
  RecordingUploaderDelegate d;
  uploader->setDelegate(&d);
  uploader->upload();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return d.ended(); }));
  // The failure comes before any body is sent, so no progress is ever reported.
  EXPECT_EQ(d.log, (std::vector<std::string>{"start-audio", "failed"}));
  EXPECT_EQ(d.error->domain, "NXOAuth2ErrorDomain");
  EXPECT_EQ(d.error->code, -2001);
  EXPECT_TRUE(sc_.apiRequests().empty());  // the track never went out
}

// Each helper removes only its own file, the audio or the data, and removing a file that is
// already gone just returns.
TEST(SharingHelperTest, RemovesTheRecordsFilesWhenTheyExist) {
  igbtest::TemporaryFolder dir{"igb-uploader"};
  SoundCloudInformationObject info(true, true);
  info.fileURL = platform::URL::fileURLWithPath(dir.path() / "a.wav");
  info.dataURL = platform::URL::fileURLWithPath(dir.path() / "a.dat");
  std::ofstream(dir.path() / "a.wav") << "a";
  std::ofstream(dir.path() / "a.dat") << "d";
  TSSoundCloudSharingHelper::removeAudioFile(info);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a.dat"));
  TSSoundCloudSharingHelper::removeSongDataFile(info);
  TSSoundCloudSharingHelper::removeSongDataFile(info);  // already gone: no error
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.dat"));
}

}  // namespace
