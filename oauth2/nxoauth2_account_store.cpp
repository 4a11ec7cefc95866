/*
 * Keeps the process-wide account store. On creation it loads the archived accounts from the
 * keychain. It builds one pending sign-in client per account type from that type's configuration
 * dictionary, and turns a pending client that reports a token into a stored account. Each change
 * to the accounts rewrites the whole keychain item while the accounts lock is held, and the change
 * notification is posted after that lock is released. The store also routes redirect URLs to
 * pending clients and answers those clients' delegate calls: opening the authorization page,
 * reporting failures, and handing out per-type trust handlers for their connections.
 */
#include "oauth2/nxoauth2_account_store.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "oauth2/nxoauth2_constants.h"
#include "oauth2/nxoauth2_log.h"
#include "oauth2/nxoauth2_url_encoding.h"
#include "platform/foundation/property_list.h"
#include "platform/notify/notification_center.h"

// Passed to posix_spawnp so xdg-open inherits this process's environment, such as DISPLAY.
extern char** environ;

namespace nxoauth2 {
namespace {

// Label of the single keychain item written by storeAccountsInDefaultKeychain.
constexpr const char* kStoreLabel = "OAuth 2 Account Store";

// The store lives as long as the process: destroyed at exit it would reach
// for the notification centre and accounts after they are gone.
NXOAuth2AccountStore*& sharedSlot() {
  // Set once by sharedStore() and freed only by resetSharedStoreForTesting().
  static NXOAuth2AccountStore* store = nullptr;
  return store;
}
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

// Empty when the key is absent or holds a non-string; a present but empty string still counts as a
// value.
std::optional<std::string> stringIn(const platform::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.isString()) return std::nullopt;
  return *it->second.string();
}

// Also empty when the string does not parse as a URL.
std::optional<platform::URL> urlIn(const platform::Dictionary& d, const char* key) {
  std::optional<std::string> s = stringIn(d, key);
  return s ? platform::URL::withString(*s) : std::nullopt;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The same redirect endpoint: scheme and host without regard to case, port
// and path exactly.
bool sameEndpoint(const platform::URL& configured, const platform::URL& url) {
  return lower(configured.scheme()) == lower(url.scheme()) && configured.hasAuthority() == url.hasAuthority() &&
         lower(configured.host()) == lower(url.host()) && configured.port() == url.port() &&
         configured.path() == url.path();
}

bool openWithDesktop(const platform::URL& url) {
  const std::string text = url.absoluteString();
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(text.c_str()), nullptr};
  pid_t pid;
  // posix_spawnp looks xdg-open up on PATH; a nonzero result means no process was started, and
  // that is reported as false.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // The detached thread reaps the child so it does not linger as a zombie. Because true is
  // returned right after the spawn, it means xdg-open started, not that a browser opened.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace

NXOAuth2AccountStore& NXOAuth2AccountStore::sharedStore() {
  // The first caller builds the store under this mutex, so the constructor's keychain read happens
  // exactly once even with concurrent callers.
  std::lock_guard<std::mutex> lock(sharedMutex());
  if (!sharedSlot()) sharedSlot() = new NXOAuth2AccountStore();
  return *sharedSlot();
}

void NXOAuth2AccountStore::resetSharedStoreForTesting() {
  // Declared outside the locked block, so the old store is destroyed at function exit, after
  // sharedMutex() is released.
  std::unique_ptr<NXOAuth2AccountStore> old;
  {
    std::lock_guard<std::mutex> lock(sharedMutex());
    old.reset(sharedSlot());
    sharedSlot() = nullptr;
  }
}

NXOAuth2AccountStore::NXOAuth2AccountStore() {
  // Any nullopt (no item, a read error or a damaged archive) leaves the store with no accounts.
  if (auto stored = accountsFromDefaultKeychain()) accountsDict_ = std::move(*stored);
  auto& center = platform::NotificationCenter::defaultCenter();
  // Shared by the user-data and access-token notifications. The membership check means only
  // accounts this store holds trigger a keychain rewrite.
  auto rewrite = [this](const platform::Notification& n) {
    const auto* account = n.objectAs<std::shared_ptr<NXOAuth2Account>>();
    if (!account || !*account) return;
    std::lock_guard<std::mutex> lock(accountsMutex_);
    if (accountsDict_.count((*account)->identifier())) rewriteKeychainLocked();
  };
  center.addObserver(this, NXOAuth2AccountDidChangeUserDataNotification, rewrite);
  center.addObserver(this, NXOAuth2AccountDidChangeAccessTokenNotification, rewrite);
  // removeAccount takes accountsMutex_ itself, so this handler takes no lock.
  center.addObserver(this, NXOAuth2AccountDidLoseAccessTokenNotification, [this](const platform::Notification& n) {
    const auto* account = n.objectAs<std::shared_ptr<NXOAuth2Account>>();
    if (!account || !*account) return;
    nxoauth2Log("Removing account with id '" + (*account)->identifier() +
                "' from account store because it lost its access token.");
    removeAccount(*account);
  });
}

NXOAuth2AccountStore::~NXOAuth2AccountStore() {
  // Observations go first, so no notification handler can reach this store while it is being torn
  // down.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  std::lock_guard<std::mutex> lock(pendingMutex_);
  // Only clients still pointing at this store are detached; a delegate set elsewhere is left
  // alone.
  for (auto& [type, client] : pendingOAuthClients_)
    if (client->delegate() == this) client->setDelegate(nullptr);
}

std::vector<std::shared_ptr<NXOAuth2Account>> NXOAuth2AccountStore::accounts() const {
  std::lock_guard<std::mutex> lock(accountsMutex_);
  std::vector<std::shared_ptr<NXOAuth2Account>> out;
  // Returns a snapshot ordered by identifier, so callers can iterate without holding the lock.
  for (const auto& [id, account] : accountsDict_) out.push_back(account);
  return out;
}

std::vector<std::shared_ptr<NXOAuth2Account>> NXOAuth2AccountStore::accountsWithAccountType(
    const std::string& accountType) const {
  std::vector<std::shared_ptr<NXOAuth2Account>> out;
  // Filters the snapshot from accounts(), so accountsMutex_ is not held while comparing types.
  for (auto& account : accounts())
    if (account->accountType() == accountType) out.push_back(account);
  return out;
}

std::shared_ptr<NXOAuth2Account> NXOAuth2AccountStore::accountWithIdentifier(const std::string& identifier) const {
  std::lock_guard<std::mutex> lock(accountsMutex_);
  auto it = accountsDict_.find(identifier);
  return it == accountsDict_.end() ? nullptr : it->second;
}

std::shared_ptr<NXOAuth2Client> NXOAuth2AccountStore::pendingOAuthClientForAccountType(const std::string& accountType) {
  std::lock_guard<std::mutex> pending(pendingMutex_);
  // A cached client is returned as it is, even if the configuration changed after it was built.
  if (auto it = pendingOAuthClients_.find(accountType); it != pendingOAuthClients_.end()) return it->second;
  platform::Dictionary config;
  {
    // Lock order is pending then configurations. The dictionary is copied so parsing happens after
    // this inner lock is released.
    std::lock_guard<std::mutex> configs(configurationsMutex_);
    auto it = configurations_.find(accountType);
    if (it == configurations_.end()) return nullptr;
    config = it->second;
  }
  const std::optional<std::string> clientID = stringIn(config, kNXOAuth2AccountStoreConfigurationClientID);
  const std::optional<std::string> secret = stringIn(config, kNXOAuth2AccountStoreConfigurationSecret);
  const std::optional<platform::URL> authorizeURL = urlIn(config, kNXOAuth2AccountStoreConfigurationAuthorizeURL);
  const std::optional<platform::URL> tokenURL = urlIn(config, kNXOAuth2AccountStoreConfigurationTokenURL);
  // Needed: a non-empty client id, a secret (an empty one is accepted), and authorize and token
  // URLs that parse. The redirect URL is not checked here; callers that need it check it
  // themselves.
  if (!clientID || clientID->empty() || !secret || !authorizeURL || !tokenURL) return nullptr;
  auto client = NXOAuth2Client::make(*clientID, *secret, *authorizeURL, *tokenURL, nullptr,
                                     stringIn(config, kNXOAuth2AccountStoreConfigurationTokenType),
                                     stringIn(config, kNXOAuth2AccountStoreConfigurationKeyChainGroup), false, this);
  // Optional entries: a token request HTTP method, extra authentication parameters and a scope;
  // each is applied only when present with the right value type.
  if (auto method = stringIn(config, kNXOAuth2AccountStoreConfigurationTokenRequestHTTPMethod))
    client->setTokenRequestHTTPMethod(*method);
  auto extra = config.find(kNXOAuth2AccountStoreConfigurationAdditionalAuthenticationParameters);
  if (extra != config.end() && extra->second.isDictionary()) {
    NXOAuth2Parameters parameters;
    for (const auto& [k, v] : *extra->second.dictionary())
      if (auto p = NXOAuth2ParameterValue::fromValue(v)) parameters.set(k, *p);
    client->setAdditionalAuthenticationParameters(std::move(parameters));
  }
  auto scope = config.find(kNXOAuth2AccountStoreConfigurationScope);
  if (scope != config.end() && scope->second.isArray()) {
    std::set<std::string> s;
    for (const platform::Value& v : *scope->second.array())
      if (v.isString()) s.insert(*v.string());
    client->setDesiredScope(std::move(s));
  }
  // The client stays here until it gets a token, fails to get one, or loses its token; each of
  // those removes it.
  pendingOAuthClients_[accountType] = client;
  return client;
}

std::optional<std::string> NXOAuth2AccountStore::accountTypeOfPendingOAuthClient(const NXOAuth2Client* client) const {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  // Matched by address with a linear scan over the pending clients.
  for (const auto& [type, c] : pendingOAuthClients_)
    if (c.get() == client) return type;
  return std::nullopt;
}

void NXOAuth2AccountStore::removePendingOAuthClient(const NXOAuth2Client* client) {
  std::shared_ptr<NXOAuth2Client> keep;  // released after the lock
  std::lock_guard<std::mutex> lock(pendingMutex_);
  for (auto it = pendingOAuthClients_.begin(); it != pendingOAuthClients_.end(); ++it) {
    if (it->second.get() == client) {
      keep = it->second;
      pendingOAuthClients_.erase(it);
      return;
    }
  }
}

void NXOAuth2AccountStore::postFailure(const std::string& accountType, const platform::Error& error) {
  // The user info carries the account type as a string and the error converted with toValue().
  platform::NotificationCenter::defaultCenter().post(
      NXOAuth2AccountStoreDidFailToRequestAccessNotification, this,
      {{NXOAuth2AccountStoreAccountType, platform::Value(accountType)}, {NXOAuth2AccountStoreErrorKey, error.toValue()}});
}

void NXOAuth2AccountStore::failMissingConfiguration(const std::string& accountType) {
  nxoauth2Log("No usable configuration for account type '" + accountType + "'.");
  // Also reached when a client exists but the type has no usable redirect URL.
  postFailure(accountType, nxoauth2_error(NXOAuth2MissingConfigurationErrorCode));
}

void NXOAuth2AccountStore::requestAccessToAccountWithType(const std::string& accountType) {
  // The first request for a type builds and caches its client, so repeated requests reuse the same
  // sign-in.
  if (auto client = pendingOAuthClientForAccountType(accountType))
    client->requestAccess();
  else
    failMissingConfiguration(accountType);
}

void NXOAuth2AccountStore::requestAccessToAccountWithType(const std::string& accountType,
                                                          const PreparedAuthorizationURLHandler& handler) {
  auto client = pendingOAuthClientForAccountType(accountType);
  const std::optional<platform::URL> redirect =
      urlIn(configurationForAccountType(accountType), kNXOAuth2AccountStoreConfigurationRedirectURL);
  // This variant also needs a redirect URL. It does not start a sign-in; it only builds the
  // authorization URL and passes it to the handler.
  if (!client || !redirect) {
    failMissingConfiguration(accountType);
    return;
  }
  const platform::URL prepared = client->authorizationURLWithRedirectURL(*redirect);
  // With an empty handler the prepared URL is discarded, though the pending client stays cached.
  if (handler) handler(prepared);
}

void NXOAuth2AccountStore::requestAccessToAccountWithType(const std::string& accountType, const std::string& username,
                                                          const std::string& password) {
  if (auto client = pendingOAuthClientForAccountType(accountType))
    client->authenticateWithUsername(username, password);
  else
    failMissingConfiguration(accountType);
}

void NXOAuth2AccountStore::requestAccessToAccountWithType(const std::string& accountType,
                                                          const platform::URL& assertionType,
                                                          const std::string& assertion) {
  if (auto client = pendingOAuthClientForAccountType(accountType))
    client->authenticateWithAssertionType(assertionType, assertion);
  else
    failMissingConfiguration(accountType);
}

void NXOAuth2AccountStore::requestClientCredentialsAccessWithType(const std::string& accountType) {
  if (auto client = pendingOAuthClientForAccountType(accountType))
    client->authenticateWithClientCredentials();
  else
    failMissingConfiguration(accountType);
}

void NXOAuth2AccountStore::rewriteKeychainLocked() {
  // The caller must hold accountsMutex_. The status is kept so lastKeychainStatus() reports the
  // latest write.
  lastKeychainStatus_ = storeAccountsInDefaultKeychain(accountsDict_);
}

void NXOAuth2AccountStore::removeAccount(const std::shared_ptr<NXOAuth2Account>& account) {
  if (!account) return;
  {
    std::lock_guard<std::mutex> lock(accountsMutex_);
    // erase returns 0 for an identifier the store does not hold; then nothing is written and
    // nothing is posted.
    if (!accountsDict_.erase(account->identifier())) return;
    rewriteKeychainLocked();
  }
  // Posted after accountsMutex_ is released.
  platform::NotificationCenter::defaultCenter().post(NXOAuth2AccountStoreAccountsDidChangeNotification, this);
}

void NXOAuth2AccountStore::setConfiguration(platform::Dictionary configuration, const std::string& accountType) {
  std::lock_guard<std::mutex> lock(configurationsMutex_);
  // Replaces the type's whole dictionary. A pending client built earlier is not rebuilt and keeps
  // the old values until it leaves pendingOAuthClients_.
  configurations_[accountType] = std::move(configuration);
}

platform::Dictionary NXOAuth2AccountStore::configurationForAccountType(const std::string& accountType) const {
  std::lock_guard<std::mutex> lock(configurationsMutex_);
  auto it = configurations_.find(accountType);
  // Returns a copy, so the caller reads it without the lock.
  return it == configurations_.end() ? platform::Dictionary{} : it->second;
}

void NXOAuth2AccountStore::setClientID(const std::string& clientID, const std::string& secret,
                                       const platform::URL& authorizationURL, const platform::URL& tokenURL,
                                       const platform::URL& redirectURL, const std::string& accountType) {
  // Delegates with no scope, keychain group or token type.
  setClientID(clientID, secret, {}, authorizationURL, tokenURL, redirectURL, std::nullopt, std::nullopt, accountType);
}

void NXOAuth2AccountStore::setClientID(const std::string& clientID, const std::string& secret,
                                       const std::set<std::string>& scope, const platform::URL& authorizationURL,
                                       const platform::URL& tokenURL, const platform::URL& redirectURL,
                                       const std::optional<std::string>& keyChainGroup, const std::string& accountType) {
  // Delegates with no token type.
  setClientID(clientID, secret, scope, authorizationURL, tokenURL, redirectURL, keyChainGroup, std::nullopt, accountType);
}

void NXOAuth2AccountStore::setClientID(const std::string& clientID, const std::string& secret,
                                       const std::set<std::string>& scope, const platform::URL& authorizationURL,
                                       const platform::URL& tokenURL, const platform::URL& redirectURL,
                                       const std::optional<std::string>& keyChainGroup,
                                       const std::optional<std::string>& tokenType, const std::string& accountType) {
  // Checked before anything is stored, so a throw leaves the existing configuration as it was. The
  // secret is not checked and may be empty.
  if (clientID.empty() || authorizationURL.empty() || tokenURL.empty() || redirectURL.empty())
    throw std::invalid_argument("A configuration needs a client id, an authorization URL, a token URL and a redirect URL");
  platform::Dictionary config{
      {kNXOAuth2AccountStoreConfigurationClientID, platform::Value(clientID)},
      {kNXOAuth2AccountStoreConfigurationSecret, platform::Value(secret)},
      {kNXOAuth2AccountStoreConfigurationAuthorizeURL, platform::Value(authorizationURL.absoluteString())},
      {kNXOAuth2AccountStoreConfigurationTokenURL, platform::Value(tokenURL.absoluteString())},
      {kNXOAuth2AccountStoreConfigurationRedirectURL, platform::Value(redirectURL.absoluteString())},
  };
  if (!scope.empty()) {
    platform::Array s;
    // Stored in the set's sorted order; an empty scope writes no scope entry at all.
    for (const std::string& x : scope) s.push_back(platform::Value(x));
    config[kNXOAuth2AccountStoreConfigurationScope] = platform::Value(std::move(s));
  }
  // An absent token type or keychain group leaves its key out, so stringIn later returns nullopt
  // for it.
  if (tokenType) config[kNXOAuth2AccountStoreConfigurationTokenType] = platform::Value(*tokenType);
  if (keyChainGroup) config[kNXOAuth2AccountStoreConfigurationKeyChainGroup] = platform::Value(*keyChainGroup);
  setConfiguration(std::move(config), accountType);
}

void NXOAuth2AccountStore::setTrustModeHandlerForAccountType(const std::string& accountType, TrustModeHandler handler) {
  std::lock_guard<std::mutex> lock(trustModeMutex_);
  trustModeHandler_[accountType] = std::move(handler);
}

void NXOAuth2AccountStore::setTrustedCertificatesHandlerForAccountType(const std::string& accountType,
                                                                       TrustedCertificatesHandler handler) {
  std::lock_guard<std::mutex> lock(trustedCertificatesMutex_);
  trustedCertificatesHandler_[accountType] = std::move(handler);
}

NXOAuth2AccountStore::TrustModeHandler NXOAuth2AccountStore::trustModeHandlerForAccountType(
    const std::string& accountType) const {
  std::lock_guard<std::mutex> lock(trustModeMutex_);
  auto it = trustModeHandler_.find(accountType);
  return it == trustModeHandler_.end() ? TrustModeHandler() : it->second;
}

NXOAuth2AccountStore::TrustedCertificatesHandler NXOAuth2AccountStore::trustedCertificatesHandlerForAccountType(
    const std::string& accountType) const {
  std::lock_guard<std::mutex> lock(trustedCertificatesMutex_);
  auto it = trustedCertificatesHandler_.find(accountType);
  return it == trustedCertificatesHandler_.end() ? TrustedCertificatesHandler() : it->second;
}

bool NXOAuth2AccountStore::handleRedirectURL(const platform::URL& url) {
  std::vector<std::pair<std::string, platform::URL>> selected;
  {
    // Matches are collected under configurationsMutex_ and handled after it is released.
    // pendingOAuthClientForAccountType takes the pending lock and then the configurations lock, so
    // holding the latter here would invert that order.
    std::lock_guard<std::mutex> lock(configurationsMutex_);
    for (const auto& [type, config] : configurations_) {
      std::optional<platform::URL> redirect = urlIn(config, kNXOAuth2AccountStoreConfigurationRedirectURL);
      if (redirect && sameEndpoint(*redirect, url)) selected.emplace_back(type, *redirect);
    }
  }
  // Types are tried in map order by type name; the first client that accepts the URL ends the
  // search.
  for (const auto& [type, redirect] : selected) {
    // Spell the scheme as configured.
    platform::URL fixed = url;
    if (url.scheme() != redirect.scheme())
      fixed = platform::URL::withString(redirect.scheme() + url.absoluteString().substr(url.scheme().size())).value_or(url);
    // This can build a client for a matching type that had none pending.
    auto client = pendingOAuthClientForAccountType(type);
    if (client && client->openRedirectURL(fixed)) return true;
  }
  return false;
}

void NXOAuth2AccountStore::setOpenURLHandler(OpenURLHandler handler) { openURL_ = std::move(handler); }

platform::KeychainStatus NXOAuth2AccountStore::lastKeychainStatus() const {
  std::lock_guard<std::mutex> lock(accountsMutex_);
  return lastKeychainStatus_;
}

// The service name combines the bundle identifier with a fixed suffix, so each application gets
// its own item.
std::string NXOAuth2AccountStore::keychainServiceName() { return nxoauth2_bundleIdentifier() + "::NXOAuth2AccountStore"; }

std::optional<std::map<std::string, std::shared_ptr<NXOAuth2Account>>> NXOAuth2AccountStore::accountsFromDefaultKeychain() {
  platform::KeychainStatus status;
  std::optional<platform::KeychainItem> item =
      platform::Keychain::defaultKeychain().copyItem(keychainServiceName(), std::nullopt, &status);
  if (!item) {
    // A missing item is the normal first-run case and is not logged; any other status is.
    if (status != platform::KeychainStatus::ItemNotFound)
      nxoauth2Log(std::string("Could not read the accounts from the keychain: ") + platform::keychainStatusText(status));
    return std::nullopt;
  }
  std::optional<platform::Value> archive = platform::propertyListFromBytes(item->secret);
  if (!archive || !archive->isDictionary()) {
    nxoauth2Log("The keychain item of the account store is damaged; no accounts were read.");
    return std::nullopt;
  }
  std::map<std::string, std::shared_ptr<NXOAuth2Account>> accounts;
  for (const auto& [id, value] : *archive->dictionary()) {
    std::shared_ptr<NXOAuth2Account> account = NXOAuth2Account::fromArchive(value);
    // An entry is kept only if it decodes and its identifier equals its key. An entry under "a1"
    // that decodes to an account with identifier "a2" is skipped.
    if (account && account->identifier() == id)
      accounts[id] = std::move(account);
    else
      nxoauth2Log("Skipping a damaged account in the keychain.");
  }
  return accounts;
}

platform::KeychainStatus NXOAuth2AccountStore::storeAccountsInDefaultKeychain(
    const std::map<std::string, std::shared_ptr<NXOAuth2Account>>& accounts) {
  const std::string service = keychainServiceName();
  platform::Keychain keychain = platform::Keychain::defaultKeychain();
  // An empty map writes an empty item list, so no store item remains.
  if (accounts.empty()) return keychain.replaceItems(service, {});
  platform::Dictionary archive;
  for (const auto& [id, account] : accounts) archive[id] = account->archive();
  std::optional<std::vector<uint8_t>> bytes = platform::propertyListToBinary(platform::Value(std::move(archive)));
  // Stays IOError when the archive cannot be serialised, in which case no keychain write happens.
  platform::KeychainStatus status = platform::KeychainStatus::IOError;
  if (bytes) status = keychain.replaceItems(service, {{service, "", kStoreLabel, {}, *bytes}});
  if (status != platform::KeychainStatus::Success)
    nxoauth2Log(std::string("Could not store the accounts in the keychain (the previous item is kept): ") +
                platform::keychainStatusText(status));
  return status;
}

void NXOAuth2AccountStore::removeFromDefaultKeychain() {
  // Only the keychain items go; accountsDict_ in memory is untouched.
  platform::Keychain::defaultKeychain().deleteItems(keychainServiceName());
}

void NXOAuth2AccountStore::oauthClientNeedsAuthentication(NXOAuth2Client& client) {
  const std::optional<std::string> type = accountTypeOfPendingOAuthClient(&client);
  // Clients that are not pending, such as those owned by accounts, are ignored.
  if (!type) return;
  const std::optional<platform::URL> redirect =
      urlIn(configurationForAccountType(*type), kNXOAuth2AccountStoreConfigurationRedirectURL);
  // Without a redirect URL the failure notification is posted and no page is opened.
  if (!redirect) {
    failMissingConfiguration(*type);
    return;
  }
  const platform::URL url = client.authorizationURLWithRedirectURL(*redirect);
  // The handler from setOpenURLHandler takes precedence over xdg-open. Failing to open is only
  // logged; no failure notification is posted.
  const bool opened = openURL_ ? openURL_(url) : openWithDesktop(url);
  if (!opened) nxoauth2Log("Could not open the authorization page in the browser.");
}

void NXOAuth2AccountStore::oauthClientDidGetAccessToken(NXOAuth2Client& client) {
  const std::optional<std::string> type = accountTypeOfPendingOAuthClient(&client);
  if (!type) return;
  // Keeps the client alive after removePendingOAuthClient drops the map's reference, so both
  // client and the new account can still use it.
  std::shared_ptr<NXOAuth2Client> keep = client.shared_from_this();
  removePendingOAuthClient(&client);
  // The new account is built from the same client object that was pending.
  std::shared_ptr<NXOAuth2Account> account = NXOAuth2Account::initAccountWithOAuthClient(keep, *type);
  {
    std::lock_guard<std::mutex> lock(accountsMutex_);
    // An account with the same identifier replaces the stored one, and the keychain is rewritten
    // under the same lock.
    accountsDict_[account->identifier()] = account;
    rewriteKeychainLocked();
  }
  platform::NotificationCenter::defaultCenter().post(
      NXOAuth2AccountStoreAccountsDidChangeNotification, this,
      {{NXOAuth2AccountStoreNewAccountUserInfoKey, platform::Value(account->identifier())}});
}

// Clients owned by accounts are not in the pending map, so for them this does nothing.
void NXOAuth2AccountStore::oauthClientDidLoseAccessToken(NXOAuth2Client& client) { removePendingOAuthClient(&client); }

void NXOAuth2AccountStore::oauthClientDidRefreshAccessToken(NXOAuth2Client& client) {
  // A pending client has no token to refresh; one that has is signed in.
  oauthClientDidGetAccessToken(client);
}

void NXOAuth2AccountStore::oauthClientDidFailToGetAccessTokenWithError(NXOAuth2Client& client,
                                                                       const platform::Error& error) {
  const std::optional<std::string> type = accountTypeOfPendingOAuthClient(&client);
  if (!type) return;
  // Same reason as in oauthClientDidGetAccessToken: the map may hold the last reference to the
  // client.
  std::shared_ptr<NXOAuth2Client> keep = client.shared_from_this();
  // Freeing the slot lets the next request build a new client from the configuration as it is
  // then.
  removePendingOAuthClient(&client);
  postFailure(*type, error);
}

std::optional<NXOAuth2TrustMode> NXOAuth2AccountStore::connectionTrustModeForHostname(NXOAuth2Connection& connection,
                                                                                      const std::string& hostname) {
  std::shared_ptr<NXOAuth2Client> client = connection.client();
  // Only connections of pending clients map to an account type; other connections get no per-type
  // handler.
  const std::optional<std::string> type = client ? accountTypeOfPendingOAuthClient(client.get()) : std::nullopt;
  // The handler is copied out of its map, so it runs without trustModeMutex_ held.
  TrustModeHandler handler = type ? trustModeHandlerForAccountType(*type) : TrustModeHandler();
  // Without a handler the connection uses NXOAuth2TrustModeSystemDefault.
  return handler ? handler(connection, hostname) : NXOAuth2TrustModeSystemDefault;
}

std::optional<std::vector<platform::Data>> NXOAuth2AccountStore::connectionTrustedCertificatesForHostname(
    NXOAuth2Connection& connection, const std::string& hostname) {
  std::shared_ptr<NXOAuth2Client> client = connection.client();
  const std::optional<std::string> type = client ? accountTypeOfPendingOAuthClient(client.get()) : std::nullopt;
  TrustedCertificatesHandler handler = type ? trustedCertificatesHandlerForAccountType(*type) : TrustedCertificatesHandler();
  // nullopt means no per-type certificate list applies to this connection.
  if (!handler) return std::nullopt;
  return handler(hostname);
}

}  // namespace nxoauth2
