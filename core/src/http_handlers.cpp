// HTTP requests made through the core: started by URL, their state asked
// by the same URL (" " while running, absent when failed, JSON after).
#include "core_environment.h"
#include "core_log.h"
#include "core_registry.h"

#include <curl/curl.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillon::core {

using nlohmann::json;

namespace {

constexpr long kTimeoutSeconds = 30;
// Answers the app reads are small; anything bigger is dropped, not buffered.
constexpr std::size_t kMaxResponseBytes = std::size_t(64) << 20;

// Requests run on a few workers kept for the process, each with its own
// handle, so a request to a server asked before reuses that connection.
// They never end on their own: a connection closes only when it is used or
// replaced, not at some moment in between.
constexpr int kMaxWorkers = 4;

struct State
{
    std::optional<std::string> text; // " " while running, nullopt = failed
    std::uint64_t generation = 0;
};

struct Job
{
    std::string url;
    std::string method;
    json body;
    std::string header;
    std::uint64_t generation = 0;
};

struct Requests
{
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, State> states; // by url
    std::deque<Job> jobs;
    int workers = 0;
    int idle = 0;
    std::uint64_t lastGeneration = 0;
};

Requests &requests()
{
    // Never destroyed: idle workers may still wait on it when the process ends.
    static auto *r = new Requests;
    return *r;
}

struct Response
{
    std::string body;
    bool tooLarge = false;
};

size_t collect(char *data, size_t size, size_t count, void *out)
{
    auto *response = static_cast<Response *>(out);
    const size_t bytes = size * count;
    if (bytes > kMaxResponseBytes - response->body.size()) {
        response->tooLarge = true;
        return 0; // ends the transfer with an error
    }
    response->body.append(data, bytes);
    return bytes;
}

// Proxy settings made through the core's environment reach libcurl as
// options; without them libcurl reads the process's environment itself.
void applyProxyEnvironment(CURL *curl, const std::string &url)
{
    std::string scheme = url.substr(0, url.find("://"));
    for (auto &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> names{scheme + "_proxy"};
    if (scheme != "http") {
        std::string upper = names[0];
        for (auto &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names.push_back(upper);
    }
    names.push_back("all_proxy");
    names.push_back("ALL_PROXY");
    bool overridden = false;
    std::string proxy;
    for (const auto &name : names) {
        overridden = overridden || CoreEnvironment::overridden(name).has_value();
        if (proxy.empty())
            proxy = CoreEnvironment::get(name);
    }
    if (overridden)
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (CoreEnvironment::overridden("no_proxy") || CoreEnvironment::overridden("NO_PROXY")) {
        std::string noProxy = CoreEnvironment::get("no_proxy");
        if (noProxy.empty())
            noProxy = CoreEnvironment::get("NO_PROXY");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    }
}

// Kept connections outlive their request: no shell started meanwhile inherits one.
int closeOnExec(void *, curl_socket_t fd, curlsocktype)
{
#ifndef _WIN32
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
#else
    (void)fd;
#endif
    return CURL_SOCKOPT_OK;
}

size_t collectHeader(char *data, size_t size, size_t count, void *out)
{
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(" \t\r\n");
            const auto e = s.find_last_not_of(" \t\r\n");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        std::string name = trim(line.substr(0, colon));
        for (auto &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        (*static_cast<json *>(out))[name] = trim(line.substr(colon + 1));
    } else if (line.rfind("HTTP/", 0) == 0) {
        *static_cast<json *>(out) = json::object(); // a new response after a redirect
    }
    return size * count;
}

} // namespace

namespace {

// On a handle that may have served requests before: its options start over,
// its open connections stay for the next request.
std::optional<std::string> performOn(CURL *curl, const std::string &url, const std::string &method, const json &body, const std::string &headerText)
{
    curl_easy_reset(curl);
    Response response;
    json responseHeaders = json::object();
    curl_slist *headers = nullptr;
    const json requestHeaders = json::parse(headerText, nullptr, false);
    if (requestHeaders.is_object()) {
        for (auto &[name, value] : requestHeaders.items()) {
            if (value.is_string())
                headers = curl_slist_append(headers, (name + ": " + value.get<std::string>()).c_str());
        }
    }
    std::string upper = method;
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only web requests: no file://, no other protocols, also after redirects.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, upper.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Unpacks a compressed reply (a caller's own Accept-Encoding header wins).
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &responseHeaders);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &closeOnExec);
    applyProxyEnvironment(curl, url);
    std::string bodyText;
    if (body.is_string()) {
        bodyText = body.get<std::string>();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodyText.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodyText.size()));
    }
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (result == CURLE_FILESIZE_EXCEEDED || response.tooLarge)
        logWarning("an HTTP response through the core was larger than 64 MiB and was dropped");
    if (result != CURLE_OK)
        return std::nullopt;
    return json{{"status_code", status}, {"headers", responseHeaders}, {"body", response.body}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void worker()
{
    CURL *curl = curl_easy_init();
    auto &r = requests();
    std::unique_lock lock(r.mutex);
    for (;;) {
        ++r.idle;
        r.wake.wait(lock, [&r] { return !r.jobs.empty(); });
        --r.idle;
        Job job = std::move(r.jobs.front());
        r.jobs.pop_front();
        lock.unlock();
        std::optional<std::string> state = curl ? performOn(curl, job.url, job.method, job.body, job.header) : std::nullopt;
        lock.lock();
        // A request of the same URL started since supersedes this one.
        auto it = r.states.find(job.url);
        if (it != r.states.end() && it->second.generation == job.generation)
            it->second.text = std::move(state);
    }
}

} // namespace

std::optional<std::string> httpPerform(const std::string &url, const std::string &method, const json &body, const std::string &headerText)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return std::nullopt;
    auto state = performOn(curl, url, method, body, headerText);
    curl_easy_cleanup(curl);
    return state;
}

void installHttpHandlers()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    registerValueHandler("main_http_request", [](const Args &args) {
        auto &r = requests();
        Job job{textArg(args, 0), textArg(args, 1), args.size() > 2 ? args[2] : json(), textArg(args, 3), 0};
        std::lock_guard lock(r.mutex);
        job.generation = ++r.lastGeneration;
        r.states[job.url] = State{" ", job.generation};
        r.jobs.push_back(std::move(job));
        if (int(r.jobs.size()) > r.idle && r.workers < kMaxWorkers) {
            ++r.workers;
            std::thread(worker).detach();
        } else {
            r.wake.notify_one();
        }
        return json();
    });
    registerValueHandler("main_get_http_status", [](const Args &args) {
        std::lock_guard lock(requests().mutex);
        auto it = requests().states.find(textArg(args, 0));
        if (it == requests().states.end() || !it->second.text)
            return json();
        // A finished answer is handed out once.
        if (*it->second.text == " ")
            return json(" ");
        json state(std::move(*it->second.text));
        requests().states.erase(it);
        return state;
    });
}

} // namespace quillon::core
