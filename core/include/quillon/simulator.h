/* Test control of the stand-in core's simulated peers. Only the stand-in
 * exports it; the program never calls it.
 *
 * quillon_sim_control takes one request, a JSON object text with "op", and
 * answers a JSON object text that the caller releases with quillon_sim_free.
 * A failed request answers {"error": "..."}. Safe from any thread.
 *
 * Requests ("session" is a session id in its text form):
 *   {"op": "set_peers", "peers": [...]}      replace the peer descriptions (the
 *                                            peers-file form; bad entries are
 *                                            skipped) -> {"count", "skipped"};
 *                                            a whole document {"peers", ...}
 *                                            also sets "trusted_devices" and
 *                                            "failing_operations" as the file does
 *                                            (without them no operation fails;
 *                                            "main_set_local_option:<key>" fails
 *                                            that one local option)
 *   {"op": "reset"}                          close every session (and port forward) and go back to
 *                                            the peers of the file or the demo
 *                                            set; no operation fails
 *   {"op": "sessions"}                       -> {"sessions": [{"session", "peer",
 *                                            "conn_type", "connection", "phase",
 *                                            "displays", "stream", "frames_sent",
 *                                            "frames_released"}]}
 *   {"op": "inject_event", "session", "event"}   post an event item: an object
 *                                            (sent as its JSON text) or a text
 *   {"op": "inject_cursor", "session", "id", "hotx", "hoty", "width", "height",
 *    "bytes"}                                post a cursor item with that many bytes
 *   {"op": "inject_frame", "session", "display", "width", "height"}
 *                                            post a frame-ready item for a frame of
 *                                            that size, whatever the display's size
 *   {"op": "inject_item", "session", "item"} post a stream item as it is given:
 *                                            [1, display] a frame-ready item with
 *                                            no frame behind it, [2, display, gpu]
 *                                            a texture item, ...
 *   {"op": "broadcast", "event", "app_type"} post an app-wide event (an object or
 *                                            a text) to the windows whose app type
 *                                            begins with "app_type" (all without)
 *   {"op": "drop", "session", "offline"}     lose the connection; with "offline"
 *                                            true the peer stays unreachable
 *   {"op": "restore", "session"}             the peer is reachable again
 *   {"op": "set_permissions", "session", "permissions": {"keyboard": false}}
 *   {"op": "move_cursor", "session", "x", "y"}   the peer moves its own cursor
 *   {"op": "fixed_options", "keys": [...]}   these option keys answer as fixed,
 *                                            besides the build's ([] for none)
 *   {"op": "input_sources", "sources"}      the supported input sources this
 *                                            computer reports: a list of [key,
 *                                            label] pairs, or a text answered as
 *                                            it is; null or none for the default
 *   {"op": "kb_layout_store", "stored"}      false: the local keyboard layout
 *                                            type is no longer kept when set
 *   {"op": "step", "session", "count"}       draw and post frames now -> {"frames"}
 *   {"op": "desktop", "session"}             -> {"typed", "pointer": {"x", "y"},
 *                                            "buttons", "clicks": {"left": {"x", "y"},
 *                                            ...}, "cursor"}
 *   {"op": "printer_request", "session"}    the peer sends a print job: spooled in
 *                                            the core's folder -> {"id", "path"}
 *   {"op": "print_jobs"}                     -> {"jobs": [{"id", "session", "path",
 *                                            "state": "spooled"|"printed", "printer"}]}
 *   {"op": "set_printers", "printers": [...]}   this computer's printer names
 *   {"op": "permanent_password_is", "password"}  -> {"matches"}: whether the
 *                                            stored permanent password is that text
 *                                            (the password itself is never answered)
 *   {"op": "port_forwards", "peer"?}         -> {"listeners": [{"session", "peer",
 *                                            "local_port", "remote_host", "remote_port",
 *                                            "connections"}]}: the listeners (of that peer)
 *   {"op": "visitor_arrive", "visitor": {...}, "silent"}   a visitor (the peers
 *                                            file's "visitors" form) connects now
 *                                            -> {"conn_id"}; "silent" true sends
 *                                            no "add_connection"
 *   {"op": "visitor_do", "conn_id", "do", ...}  one timeline action now ("leave",
 *                                            "drop" with "reconnect_ms",
 *                                            "privacy_mode" with "on",
 *                                            "request_elevation")
 *   {"op": "visitors"}                       -> {"visitors": [client records]}
 *   {"op": "journal", "enable": true|false}  start (cleared) or stop the journal
 *   {"op": "journal", "clear": true|false}   -> {"entries": [{"op", "args"}],
 *                                            "dropped"}; read, and clear if asked
 *   {"op": "hold_reads", "path"}             the peer's reads of that path (of any
 *                                            kind) wait until released
 *   {"op": "release_reads", "path"}          answers them -> {"released"}
 *   {"op": "fail_read", "path", "error"}     the path's next read fails with that text
 *   {"op": "add_entries", "kind", "entries"} the entries, as given, join the next
 *                                            answer of that kind: "listing" (a
 *                                            folder's entries), "empty_dirs" (the
 *                                            empty folders' listings), "job_files"
 *                                            (a removal listing's or a transfer's files)
 *   {"op": "hold_jobs", "after_bytes"}       the next transfer's sender stops after
 *                                            that many bytes until released
 *   {"op": "release_jobs"}                   -> {"released"}
 *   {"op": "corrupt_next_job"}               one chunk of the next transfer is
 *                                            damaged after its digest
 *   {"op": "update_key", "key"}            release manifests are verified with this
 *                                            Ed25519 public key (base64) instead of
 *                                            the build's; null: the build's again
 *   {"op": "hold_download_event", "ms"}     the next "download-new-version" event
 *                                            comes that many milliseconds late
 *   {"op": "jobs"}                           -> {"jobs": [{"id", "session", "peer",
 *                                            "upload", "state", "file_num",
 *                                            "bytes_sent", "bytes_written", "temp",
 *                                            "error"}]}: running and recent jobs
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef char *(*quillon_sim_control_fn)(const char *request);
typedef void (*quillon_sim_free_fn)(char *answer);

#ifdef __cplusplus
}
#endif
