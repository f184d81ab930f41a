// One session id of the app: its stream, the displays it captures and the
// frame thread that draws them. Its connection may be shared with other
// sessions (other windows of the same peer).
#pragma once

#include "sim_connection.h"
#include "sim_desktop.h"

#include <quillon/engine_object.h>
#include <quillon/pixelbuffer_texture.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::sim {

class SimSession
{
public:
    SimSession(std::string id, std::shared_ptr<Connection> connection, std::vector<int> captured);
    ~SimSession();
    SimSession(const SimSession &) = delete;
    SimSession &operator=(const SimSession &) = delete;

    const std::string &id() const { return m_id; }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }

    // The stream. A new one replaces the old; frames handed out on the old
    // one are given up, since nobody will release them there.
    void attachStream(EnginePort port);
    bool hasStream() const;
    // Items [kind, ...] and events (a JSON object, or a bare text such as
    // "close"); false when there is no stream or it has closed.
    bool postItem(const nlohmann::json &item);
    bool postEvent(const nlohmann::json &event);

    std::vector<int> captured() const;
    int currentDisplay() const; // the first captured display, or the start display
    // Displays must be valid for the connection.
    void capture(const std::vector<int> &displays);
    void refresh(int display);
    // "switch_display" of the display (every captured one for nullopt), the
    // cursor image and its position, now.
    void resendDisplayInit(std::optional<int> display);

    // Frames, from the app's thread.
    uint64_t rgbaSize(int display);
    const uint8_t *rgba(int display);
    void nextRgba(int display);

    // The app's pixel-buffer texture of a display (null unregisters). Returns
    // once the frame thread no longer writes the texture it replaces.
    // textureRender: the user's choice of texture rendering.
    void registerTexture(int display, const quillon_pixelbuffer_texture *texture, bool textureRender);
    // Frames go to the registered textures, or are handed over as images.
    void setTextureRender(bool on);

    // The test control: draw and post frames now, answering how many.
    int step(int count);
    bool injectFrame(int display, int width, int height);
    // A copy of the display's last frame (drawn now when none was); false
    // once the session has stopped.
    bool snapshot(int display, std::vector<uint8_t> &rgba, int &width, int &height);
    // The connection's phase, epoch or display sizes changed.
    void wake();

    // Ends the stream with "close"; no frame follows.
    void close();
    // Ends the frame thread; idempotent.
    void stop();

    nlohmann::json describe() const;

private:
    struct DisplayFrame
    {
        DisplayRenderer renderer;
        std::vector<uint8_t> injected; // a frame of a size the test chose
        bool inFlight = false;
        bool needFull = true;
        bool needAnnounce = true;
        uint64_t number = 0;
        uint64_t announcedEpoch = 0;
        uint64_t announcedGeometry = 0;
        bool textureAnnounced = false; // the texture-ready item went out
        uint64_t textureEpoch = 0;     // the connection it went out on
    };

    void frameLoop();
    int produceRound();
    bool produceFrame(int display);
    void runOnFrameThread(std::function<void()> job);
    bool postLocked(const nlohmann::json &item);
    // A refused post means the stream's window has gone; false then.
    bool queuedLocked(bool queued);
    void abandonFramesLocked();
    // Writes the display's frame into its texture, under m_textureMutex.
    bool writeTexture(int display, const DisplayRenderer &renderer, const std::vector<Rect> &damage, bool full);
    void releaseTextures();
    DisplayFrame &frameLocked(int display);

    const std::string m_id;
    const std::shared_ptr<Connection> m_connection;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    EnginePort m_port = 0;
    bool m_closed = false;
    bool m_stopping = false;
    std::vector<int> m_captured;
    std::map<int, std::unique_ptr<DisplayFrame>> m_frames;
    std::vector<std::function<void()>> m_jobs;
    uint64_t m_framesSent = 0;
    uint64_t m_framesReleased = 0;
    uint64_t m_framesAbandoned = 0;
    uint64_t m_textureFrames = 0;

    // Held by the frame thread while it writes a texture, so replacing one
    // waits for the write to end.
    std::mutex m_textureMutex;
    std::map<int, const quillon_pixelbuffer_texture *> m_textures;
    bool m_textureRender = true;
    std::thread m_thread;
};

} // namespace quillon::sim
