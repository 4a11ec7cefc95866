/*
 * Network tests of the sharing layer run against FakeService, which answers a loopback
 * TestHttpServer. It issues a numbered token at the token path and hands every other request to a
 * script the test sets. SharingTest builds on OAuth2Test: it points the SDK's endpoints at that
 * server, writes client keys into a temporary bundle's Info.plist and sets the home variable to
 * the documents folder. It also counts account-change notices, which is how signIn knows a
 * password sign-in finished. TearDown undoes the store, endpoints, bundle, cached keys and
 * environment that SetUp put in place.
 */
#pragma once
// The sharing layer's tests: a loopback stand-in for the service (token
// endpoint plus whatever the test scripts), a bundle whose information
// dictionary holds the client keys, a fresh keychain and documents folder,
// and a signed-in account.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "oauth2/nxoauth2_account_store.h"
#include "oauth2/nxoauth2_url_encoding.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/notify/notification_center.h"
#include "soundcloud-sdk/sc_soundcloud.h"
#include "soundcloud/ts_info_keys.h"
#include "support/temporary_folder.h"
#include "support/scoped_environment.h"
#include "tests/oauth2/oauth2_test_support.h"
#include "tests/soundcloud-sdk/sc_soundcloud_relays.h"

namespace igbtest {

class FakeService {
 public:
  using Script = std::function<HttpResponse(const HttpRequest&)>;

  // The handler captures this. server_ is declared last, so it is built after, and destroyed
  // before, the mutex and script it uses.
  FakeService() : server_([this](const HttpRequest& r) { return handle(r); }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  TestHttpServer& server() { return server_; }
  // The token endpoint's status for refresh grants (200: a new token).
  void setRefreshStatus(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshStatus_ = status;
  }
  void setScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  // The requests other than the token endpoint's, in order.
  std::vector<HttpRequest> apiRequests() const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.path != "/oauth2/token") out.push_back(r);
    return out;
  }

  static HttpResponse reply(int status, std::string body) { return HttpResponse::json(status, std::move(body)); }

 private:
  // Runs on the server's side, so every field is read under the mutex.
  HttpResponse handle(const HttpRequest& r) {
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r.path == "/oauth2/token") {
        // Only refresh grants are refused. Password grants still get a token, so sign-in works
        // whatever refresh status is set.
        if (refreshStatus_ != 200 && formMap(r)["grant_type"] == "refresh_token")
          return HttpResponse::json(refreshStatus_, "{\"error\":\"invalid_grant\"}");
        // Tokens are numbered in issue order, so the first is "tok-1" and the second "tok-2". A
        // test can then tell which token a request carried.
        ++issued_;
        return HttpResponse::json(200, "{\"access_token\":\"tok-" + std::to_string(issued_) +
                                           "\",\"refresh_token\":\"ref\",\"expires_in\":21599,\"scope\":\"*\"}");
      }
      // The script is copied out and run after the lock is released. A slow script, or one that
      // takes its own lock, therefore never blocks setScript or the token path.
      script = script_;
    }
    if (script) return script(r);
    // With no script set, every API request gets 200 with an empty JSON object.
    return HttpResponse::json(200, "{}");
  }

  mutable std::mutex mutex_;
  int issued_ = 0;
  int refreshStatus_ = 200;
  Script script_;
  TestHttpServer server_;
};

// The base of the sharing layer's network tests.
class SharingTest : public OAuth2Test {
 protected:
  void SetUp() override {
    OAuth2Test::SetUp();
    // The home variable points at the documents folder under the keychain root, and the folder is
    // made before anything writes there.
    env_.set("IGROOVEBIX_HOME", documents().string());
    std::filesystem::create_directories(documents());
    writeInfo({{"SCConsumerKey", platform::Value("consumer-key")},
               {"SCSecretKey", platform::Value("consumer-secret")},
               {"SCCallbackURL", platform::Value("x-igroovebix://soundcloud/callback")},
               {"SCApplicationID", platform::Value("4242")}});
    // The shared account store is reset before the endpoints change, so no account from an earlier
    // test reaches this one.
    nxoauth2::NXOAuth2AccountStore::resetSharedStoreForTesting();
    scsdk::SCSoundCloud::setServiceEndpoints(
        {*platform::URL::withString(sc_.url("/connect")), *platform::URL::withString(sc_.url("/oauth2/token")),
         *platform::URL::withString(sc_.url("/")), *platform::URL::withString(sc_.url("/sandbox/oauth2/token"))});
    scsdk::SCSoundCloud::setClientID("consumer-key", "consumer-secret",
                                     *platform::URL::withString("x-igroovebix://soundcloud/callback"));
    // The observer is keyed on this, and TearDown's removeObserver(this) takes it off.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, scsdk::SCSoundCloudAccountDidChangeNotification, [this](const platform::Notification&) { ++accountChanges_; });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    nxoauth2::NXOAuth2AccountStore::resetSharedStoreForTesting();
    scsdk::SCSoundCloud::setServiceEndpoints(scsdk::SCServiceEndpoints::standard());
    platform::Bundle::setMainBundlePath(std::nullopt);
    tssc::tsForgetInfoKeys();
    env_.restore();
    OAuth2Test::TearDown();
  }

  // Replaces the bundle's information dictionary.
  void writeInfo(const platform::Dictionary& info) {
    // After the rewrite, the main bundle path is set and the cached info keys are forgotten, so
    // the next lookup reads the new dictionary. The ASSERT returns early if the write fails.
    std::filesystem::create_directories(bundle_.path());
    ASSERT_TRUE(platform::writePropertyList(bundle_.path() / "Info.plist", platform::Value(info)));
    platform::Bundle::setMainBundlePath(bundle_.path());
    tssc::tsForgetInfoKeys();
  }
  std::filesystem::path documents() const { return keychain_.root() / "Documents"; }

  bool signIn() {
    const int before = accountChanges_;
    scsdk::SCSoundCloud::shared().requestAccessWithUsername("dj", "secret");
    // `before` is taken first, so only a notice raised by this request counts. The result is true
    // only if one comes within the pump's limit and an account exists afterwards.
    return pumpMainLoopUntil([&] { return accountChanges_ > before; }) && scsdk::SCSoundCloud::account();
  }
  // Runs the loop until the server has seen `n` requests besides the token's.
  bool waitForRequests(size_t n, double seconds = 60.0) {
    // Uses at least n, so later extra requests still satisfy the wait.
    return pumpMainLoopUntil([&] { return sc_.apiRequests().size() >= n; }, seconds);
  }
  static std::map<std::string, std::string> query(const HttpRequest& r) {
    return nxoauth2::nxoauth2_parametersFromEncodedQueryString(r.query);
  }

  TemporaryFolder bundle_{"igb-sharing-bundle"};
  FakeService sc_;
  int accountChanges_ = 0;
  igbtest::ScopedEnvironment env_;
};

}  // namespace igbtest
