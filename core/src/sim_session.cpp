/*
 * Draws a session's captured displays on a thread of its own and hands the frames to the app, as
 * images or through registered textures. frameLoop() paces the rounds, and a round tries the
 * captured displays in turn. An image stays untouched until the app has read it with rgba() and
 * given it back with nextRgba(); meanwhile that display skips its turns. m_mutex guards the stream
 * and the job list; m_textureMutex guards the texture table and is taken first when both are
 * needed. Calls that need the renderer run as jobs on the frame thread.
 */
#include "sim_session.h"

#include "engine_message.h"
#include "sim_log.h"

#include <algorithm>
#include <chrono>
#include <future>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quillon::sim {

using nlohmann::json;

namespace {

// Bounds the memory of an injected frame: 8192 by 8192 at four bytes a pixel is 268,435,456 bytes.
constexpr int kMaxInjectedSide = 8192;
constexpr uint8_t kInjectedGrey = 0x7F;

} // namespace

SimSession::SimSession(std::string id, std::shared_ptr<Connection> connection, std::vector<int> captured)
    : m_id(std::move(id))
    , m_connection(std::move(connection))
    , m_captured(std::move(captured))
{
    // Kinds that stream no frames get no thread; step(), snapshot() and injectFrame() test
    // joinable() and fail at once for them.
    if (streamsFrames(m_connection->kind())) {
        m_thread = std::thread([this] { frameLoop(); });
#if defined(__linux__)
        pthread_setname_np(m_thread.native_handle(), "quillon-frames");
#endif
    }
}

SimSession::~SimSession()
{
    // The frame thread has to end first, since it may be writing into a texture that is released
    // next.
    stop();
    releaseTextures();
}

void SimSession::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear(); // a waiting step sees its promise broken
    }
    m_wake.notify_all();
    // The frame thread cannot join itself: a job that stops the session only sets the flag, and
    // the loop ends once that job returns.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void SimSession::attachStream(EnginePort port)
{
    {
        std::lock_guard lock(m_mutex);
        // Without this, a display whose frame was out on the old stream would stay in flight and
        // be skipped in every later round.
        abandonFramesLocked();
        m_port = port;
        // The new stream's reader has seen no display yet.
        for (auto &[display, frame] : m_frames)
            frame->needAnnounce = true;
    }
    m_wake.notify_all();
}

bool SimSession::hasStream() const
{
    std::lock_guard lock(m_mutex);
    return m_port != 0 && !m_closed;
}

// Needs m_mutex held. A refused post clears m_port, so later posts of the same sequence return
// false at once.
bool SimSession::postLocked(const json &item)
{
    if (!m_port || m_closed)
        return false;
    return queuedLocked(core::postValue(m_port, item));
}

bool SimSession::queuedLocked(bool queued)
{
    if (queued)
        return true;
    // The window went away without closing the session: it lives on, and
    // what was handed out on that stream will never come back.
    m_port = 0;
    abandonFramesLocked();
    return false;
}

void SimSession::abandonFramesLocked()
{
    for (auto &[display, frame] : m_frames) {
        if (!frame->inFlight)
            continue;
        frame->inFlight = false;
        frame->injected = {};
        // The lost frame may have carried changes that the next damage list leaves out, so the
        // next frame is drawn whole.
        frame->needFull = true;
        ++m_framesAbandoned;
    }
}

bool SimSession::postItem(const json &item)
{
    std::lock_guard lock(m_mutex);
    return postLocked(item);
}

bool SimSession::postEvent(const json &event)
{
    // Written once, outside the lock, and posted without further copies: a
    // folder's listing makes an event of megabytes.
    const std::string dumped = event.is_string() ? std::string() : event.dump();
    // A bare text is used by reference; dump() would put it in quotes.
    const std::string &text = event.is_string() ? event.get_ref<const std::string &>() : dumped;
    std::lock_guard lock(m_mutex);
    if (!m_port || m_closed)
        return false;
    return queuedLocked(core::postEventText(m_port, text));
}

std::vector<int> SimSession::captured() const
{
    std::lock_guard lock(m_mutex);
    return m_captured;
}

int SimSession::currentDisplay() const
{
    std::lock_guard lock(m_mutex);
    return m_captured.empty() ? m_connection->startDisplay() : m_captured.front();
}

SimSession::DisplayFrame &SimSession::frameLocked(int display)
{
    // The map holds pointers, so a DisplayFrame keeps its address while other displays come and
    // go, and the frame thread can use it without the lock.
    auto &frame = m_frames[display];
    if (!frame)
        frame = std::make_unique<DisplayFrame>();
    return *frame;
}

void SimSession::capture(const std::vector<int> &displays)
{
    {
        std::lock_guard lock(m_mutex);
        for (int display : displays) {
            // Only newcomers are marked: going from {0, 1} to {1, 2} announces display 2 and
            // leaves 1 as it is, while the entry of 0 is erased by a later round, once it is not
            // in flight.
            if (std::find(m_captured.begin(), m_captured.end(), display) == m_captured.end())
                frameLocked(display).needAnnounce = true;
        }
        m_captured = displays;
    }
    m_wake.notify_all();
}

void SimSession::refresh(int display)
{
    {
        std::lock_guard lock(m_mutex);
        // This only sets a flag; the whole picture goes out with the display's next frame, at the
        // usual pace. An entry made here for a display that is not captured is erased by the next
        // round.
        frameLocked(display).needFull = true;
    }
    m_wake.notify_all();
}

void SimSession::resendDisplayInit(std::optional<int> display)
{
    const json cursor = m_connection->cursorImageItem();
    const json position = m_connection->cursorPositionEvent();
    std::lock_guard lock(m_mutex);
    const std::vector<int> displays = display ? std::vector<int>{*display} : m_captured;
    for (int d : displays) {
        const json event = m_connection->switchDisplayEvent(d);
        if (!event.is_null())
            postLocked(json::array({0, event.dump()}));
    }
    // The cursor image is already a complete item and goes out as it comes, while events are
    // wrapped as [0, text].
    postLocked(cursor);
    postLocked(json::array({0, position.dump()}));
}

// Zero unless a frame is handed out. An injected frame of 100 by 50 answers 100 * 50 * 4 = 20,000
// bytes.
uint64_t SimSession::rgbaSize(int display)
{
    std::lock_guard lock(m_mutex);
    auto it = m_frames.find(display);
    if (it == m_frames.end() || !it->second->inFlight)
        return 0;
    const DisplayFrame &frame = *it->second;
    return frame.injected.empty() ? frame.renderer.byteSize() : frame.injected.size();
}

// The pointer is used after the lock is gone, which works because the frame thread neither redraws
// nor erases a frame in flight. The caller must have finished reading before it calls nextRgba().
const uint8_t *SimSession::rgba(int display)
{
    std::lock_guard lock(m_mutex);
    auto it = m_frames.find(display);
    if (it == m_frames.end() || !it->second->inFlight)
        return nullptr;
    const DisplayFrame &frame = *it->second;
    return frame.injected.empty() ? frame.renderer.data() : frame.injected.data();
}

void SimSession::nextRgba(int display)
{
    std::lock_guard lock(m_mutex);
    auto it = m_frames.find(display);
    if (it == m_frames.end() || !it->second->inFlight) {
        logLine("session " + m_id + ": display " + std::to_string(display) + " has no frame to release");
        return;
    }
    DisplayFrame &frame = *it->second;
    // From here on the frame thread may draw over the pixels again.
    frame.inFlight = false;
    // Injected pixels never pass through the renderer, so what the app shows and what the renderer
    // holds differ until a full frame goes out.
    if (!frame.injected.empty()) {
        frame.injected = {};
        frame.needFull = true;
    }
    ++m_framesReleased;
}

void SimSession::wake()
{
    // Taking the lock orders the wake-up after a waiter's last look.
    { std::lock_guard lock(m_mutex); }
    m_wake.notify_all();
}

// frameLoop() takes jobs before it looks at fps or phase, so they run on an idle session too. A
// job must not wait for another job, as both need the same thread.
void SimSession::runOnFrameThread(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

// The rounds run back to back, without the pacing and even at fps 0. With one display handed over
// as an image, step(3) sends 1 frame unless the app gives it back in between, because the second
// and third rounds find it in flight.
int SimSession::step(int count)
{
    if (!m_thread.joinable() || count <= 0)
        return 0;
    auto done = std::make_shared<std::promise<int>>();
    auto future = done->get_future();
    runOnFrameThread([this, done, count] {
        int frames = 0;
        for (int i = 0; i < count; ++i)
            frames += produceRound();
        done->set_value(frames);
    });
    try {
        return future.get();
    } catch (const std::future_error &) {
        return 0; // the session closed meanwhile
    }
}

bool SimSession::snapshot(int display, std::vector<uint8_t> &rgba, int &width, int &height)
{
    if (!m_thread.joinable())
        return false;
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    // On the frame thread, where the renderer is drawn: the copy is never torn.
    runOnFrameThread([this, done, display, &rgba, &width, &height] {
        DisplayFrame *frame = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_frames.find(display); it != m_frames.end())
                frame = it->second.get();
        }
        if (!frame || frame->renderer.width() == 0) {
            DisplayScene scene;
            uint64_t geometry = 0;
            if (!m_connection->scene(display, scene, geometry)) {
                done->set_value(false);
                return;
            }
            // Nothing was drawn for this display yet. A temporary renderer leaves the session's
            // own frame, its number and its flags as they were.
            DisplayRenderer renderer;
            renderer.render(scene, true);
            rgba.assign(renderer.data(), renderer.data() + renderer.byteSize());
            width = renderer.width();
            height = renderer.height();
        } else {
            // This is the renderer's picture; an injected frame does not show up here.
            rgba.assign(frame->renderer.data(), frame->renderer.data() + frame->renderer.byteSize());
            width = frame->renderer.width();
            height = frame->renderer.height();
        }
        done->set_value(true);
    });
    try {
        return future.get();
    } catch (const std::future_error &) {
        return false;
    }
}

bool SimSession::injectFrame(int display, int width, int height)
{
    if (!m_thread.joinable() || !m_connection->validDisplay(display) || width < 1 || height < 1 || width > kMaxInjectedSide
        || height > kMaxInjectedSide)
        return false;
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    runOnFrameThread([this, done, display, width, height] {
        // Filled before the lock is taken, so a large frame does not hold up the other threads.
        std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, kInjectedGrey);
        std::lock_guard lock(m_mutex);
        DisplayFrame &frame = frameLocked(display);
        // An image the app still holds must not be replaced, and without a stream nobody would
        // fetch or release this one.
        if (frame.inFlight || !m_port) {
            done->set_value(false);
            return;
        }
        frame.injected = std::move(pixels);
        frame.inFlight = true;
        if (!postLocked(json::array({1, display}))) {
            frame.inFlight = false;
            frame.injected = {};
            done->set_value(false);
            return;
        }
        ++m_framesSent;
        done->set_value(true);
    });
    try {
        return future.get();
    } catch (const std::future_error &) {
        return false;
    }
}

void SimSession::frameLoop()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextTick = Clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Jobs go one at a time and ahead of frames. The lock is free while one runs, because the
        // jobs take it themselves.
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.erase(m_jobs.begin());
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        const int fps = m_connection->fps();
        const bool running = fps > 0 && m_port && !m_closed && m_connection->phase() == Phase::connected;
        if (!running) {
            m_wake.wait(lock);
            // After a pause the old tick lies in the past; starting from now makes the first round
            // follow at once, on a fresh schedule.
            nextTick = Clock::now();
            continue;
        }
        const auto now = Clock::now();
        if (now < nextTick) {
            m_wake.wait_until(lock, nextTick);
            continue;
        }
        // Pacing: when late, start over from now instead of catching up.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        // At 20 fps the period is 50 ms. A tick due at 100 ms and reached at 103 puts the next at
        // 150; reached at 180, it puts the next at 180, so one round follows directly and the
        // missed ones are not made up.
        nextTick = std::max(nextTick + period, now);
        lock.unlock();
        produceRound();
        lock.lock();
    }
}

int SimSession::produceRound()
{
    std::vector<int> displays;
    {
        std::lock_guard lock(m_mutex);
        // A copy, so capture() can change the list during the round; produceFrame() looks the
        // display up again before it sends.
        displays = m_captured;
        // Only this thread lets frames go: it holds on to them unlocked.
        std::erase_if(m_frames, [&displays](const auto &entry) {
            return !entry.second->inFlight && std::find(displays.begin(), displays.end(), entry.first) == displays.end();
        });
    }
    int frames = 0;
    for (int display : displays)
        frames += produceFrame(display) ? 1 : 0;
    return frames;
}

// Runs on the frame thread, the only one that draws or drops frames; it
// draws a frame only while it is not handed out, and the other threads
// touch a frame's flags under the lock only.
bool SimSession::produceFrame(int display)
{
    DisplayFrame *frame;
    uint64_t epoch;
    uint64_t number;
    bool full;
    bool announce;
    uint64_t announcedEpoch;
    uint64_t announcedGeometry;
    bool textured;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_port || m_closed || m_connection->phase() != Phase::connected)
            return false;
        frame = &frameLocked(display);
        if (frame->inFlight)
            return false; // not taken yet: this frame is skipped, not queued
        epoch = m_connection->epoch();
        number = frame->number;
        // The flags are taken before the drawing, not cleared after it: a refresh() that arrives
        // meanwhile sets them again and is served by the next frame.
        full = std::exchange(frame->needFull, false);
        announce = std::exchange(frame->needAnnounce, false);
        // A new connection's first texture frame is announced again: for
        // the app it is the connection's first frame.
        if (frame->textureEpoch != epoch) {
            frame->textureEpoch = epoch;
            frame->textureAnnounced = false;
        }
        announcedEpoch = frame->announcedEpoch;
        announcedGeometry = frame->announcedGeometry;
        // With several displays captured, textures are used even when the choice is off. A display
        // without a registered texture still goes out as an image.
        textured = m_textureRender || m_captured.size() > 1;
    }
    // Held from the drawing to the commit: a texture being replaced waits.
    std::unique_lock textureLock(m_textureMutex);
    auto texture = m_textures.find(display);
    const bool toTexture = textured && texture != m_textures.end() && texture->second;
    if (!toTexture)
        textureLock.unlock();
    else if (!frame->textureAnnounced)
        full = true; // what the texture holds may be older than the last frame-ready item

    DisplayScene scene;
    uint64_t geometry = 0;
    const std::vector<Rect> *damage = nullptr;
    bool drawn = m_connection->scene(display, scene, geometry);
    if (drawn) {
        // The number moves on only with a sent frame: after frame 4, a drawing numbered 5 that is
        // dropped is followed by another 5.
        scene.frameNumber = number + 1;
        // A new connection or a changed geometry needs the display event again. An announced frame
        // is drawn whole, since damage against an earlier picture would not fill it.
        announce = announce || announcedEpoch != epoch || announcedGeometry != geometry;
        full = full || announce;
        damage = &frame->renderer.render(scene, full);
    }

    std::unique_lock lock(m_mutex);
    // The lock was free during the drawing, so everything is asked again: a picture for a closed
    // stream, an earlier epoch or a display no longer captured is not sent.
    const bool current = drawn && !m_stopping && m_port && !m_closed && m_connection->phase() == Phase::connected
        && m_connection->epoch() == epoch && std::find(m_captured.begin(), m_captured.end(), display) != m_captured.end();
    bool sent = false;
    if (current && announce) {
        json event = m_connection->switchDisplayEvent(display);
        // The size the frame was drawn at, even if it changed meanwhile.
        event["width"] = std::to_string(scene.width);
        event["height"] = std::to_string(scene.height);
        // The event has to reach the app before the frame it describes. If the post fails,
        // announce stays true and keeps both branches below from sending.
        if (postLocked(json::array({0, event.dump()}))) {
            frame->announcedEpoch = epoch;
            frame->announcedGeometry = geometry;
            announce = false;
        }
    }
    if (current && !announce && toTexture) {
        // The copy runs without the session's lock; only this thread draws.
        lock.unlock();
        bool written = writeTexture(display, frame->renderer, *damage, full);
        textureLock.unlock();
        lock.lock();
        // The item follows the first written frame, so the texture has a picture when the app
        // hears of it. Later frames reach the app through commit() alone.
        if (written && !frame->textureAnnounced) {
            frame->textureAnnounced = postLocked(json::array({2, display, false}));
            written = frame->textureAnnounced;
        }
        sent = written;
        if (sent)
            ++m_textureFrames;
    } else if (current && !announce) {
        // Frames now leave as images, so a later return to the texture starts with a whole picture
        // and a new item.
        frame->textureAnnounced = false;
        // rgba() and nextRgba() take the same mutex, so the app cannot look at the flag until the
        // post has been accepted or refused.
        frame->inFlight = true;
        sent = postLocked(json::array({1, display}));
        frame->inFlight = sent;
    }
    if (!sent) {
        // What was drawn and not sent must reach the next frame whole.
        frame->needFull = true;
        // An event that did go out has cleared announce and is not repeated.
        frame->needAnnounce = frame->needAnnounce || announce;
        return false;
    }
    frame->number = scene.frameNumber;
    if (!toTexture)
        ++m_framesSent; // a frame handed out, to be released
    return true;
}

// The caller has checked that the display has a texture. On false it counts the frame as not sent
// and has the next one drawn whole.
bool SimSession::writeTexture(int display, const DisplayRenderer &renderer, const std::vector<Rect> &damage, bool full)
{
    const quillon_pixelbuffer_texture *texture = m_textures[display];
    const int width = renderer.width();
    const int height = renderer.height();
    quillon_texture_frame target{};
    if (!texture->begin_frame(texture->context, width, height, &target))
        return false;
    // The size must match exactly and a row must hold width * 4 bytes: for a width of 1920, a
    // stride of 7,680 is accepted and 7,679 is not.
    if (!target.pixels || target.width != width || target.height != height || target.stride < width * 4) {
        logLine("session " + m_id + ": display " + std::to_string(display) + ": the texture gave an unusable buffer");
        return false;
    }
    const Rect whole{0, 0, width, height};
    // Either side can ask for the whole picture, the session or the buffer it was given.
    full = full || target.full;
    if (full) {
        copyToTexture(renderer, target, whole);
    } else {
        for (const Rect &r : damage)
            copyToTexture(renderer, target, r);
        // These areas are copied besides the new damage. The count comes from the texture, so it
        // is capped before it is used as an index limit.
        for (int32_t i = 0; i < std::min<int32_t>(target.missed_count, QUILLON_TEXTURE_MAX_MISSED); ++i) {
            const quillon_rect &m = target.missed[i];
            copyToTexture(renderer, target, Rect{m.x, m.y, m.width, m.height});
        }
    }
    std::vector<quillon_rect> changed;
    if (full) {
        changed.push_back({0, 0, width, height});
    } else {
        // Only the new damage is reported, not the missed areas copied above.
        for (const Rect &r : damage)
            changed.push_back({r.x, r.y, r.w, r.h});
    }
    texture->commit(texture->context, changed.data(), static_cast<int32_t>(changed.size()));
    return true;
}

void SimSession::registerTexture(int display, const quillon_pixelbuffer_texture *texture, bool textureRender)
{
    const quillon_pixelbuffer_texture *old = nullptr;
    {
        std::lock_guard textureLock(m_textureMutex);
        // Retaining comes before the old texture is released, so registering the same one again
        // never leaves it without a holder.
        if (texture)
            texture->retain(texture->context);
        auto it = m_textures.find(display);
        if (it != m_textures.end()) {
            old = it->second;
            m_textures.erase(it);
        }
        if (texture)
            m_textures[display] = texture;
        m_textureRender = textureRender;
        // Both mutexes are held here, in the same order as in produceFrame(); the reverse order
        // could deadlock.
        std::lock_guard lock(m_mutex);
        DisplayFrame &frame = frameLocked(display);
        // The next frame for the texture is then a whole one and is announced; damage alone would
        // leave the rest of a new texture unfilled.
        frame.textureAnnounced = false;
    }
    // The frame thread is past any use of the old texture.
    if (old)
        old->release(old->context);
    m_wake.notify_all();
}

void SimSession::setTextureRender(bool on)
{
    {
        std::lock_guard textureLock(m_textureMutex);
        m_textureRender = on;
    }
    m_wake.notify_all();
}

void SimSession::releaseTextures()
{
    std::map<int, const quillon_pixelbuffer_texture *> textures;
    {
        std::lock_guard textureLock(m_textureMutex);
        // Emptied under the lock and released after it, so the callbacks run with the mutex free.
        textures.swap(m_textures);
    }
    for (const auto &[display, texture] : textures)
        texture->release(texture->context);
}

void SimSession::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            postLocked(json::array({0, "close"}));
            // A refused "close" has already set m_port to 0, and then there is no stream left to
            // end.
            if (m_port)
                core::postEnd(m_port);
            // Nothing resets this flag: a stream attached after the close gets no items. It also
            // makes a second close() post nothing.
            m_closed = true;
            m_port = 0;
        }
    }
    // Called with the lock free, because the frame thread needs m_mutex to leave its loop and the
    // join would otherwise hang.
    stop();
}

json SimSession::describe() const
{
    // One lock for the whole answer, so the counters belong to the same moment. Texture frames are
    // counted apart from frames_sent, as the app does not release them.
    std::lock_guard lock(m_mutex);
    return {{"session", m_id},
            {"peer", m_connection->peerId()},
            {"conn_type", static_cast<int32_t>(m_connection->kind())},
            {"connection", m_connection->connSessionId()},
            {"phase", phaseName(m_connection->phase())},
            {"displays", m_captured},
            {"stream", m_port != 0 && !m_closed},
            {"frames_sent", m_framesSent},
            {"frames_released", m_framesReleased},
            {"texture_frames", m_textureFrames},
            {"frames_abandoned", m_framesAbandoned}};
}

} // namespace quillon::sim
