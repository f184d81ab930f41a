#!/usr/bin/env python3
"""Generates both sides of the core call wire from the operations table.

Outputs (into the given folder):
  quillon_operations.h      descriptors of every operation (plain C++, shared)
  quillon_wire_fn.h         C function-pointer types of every wire_ export
  quillon_wire_stubs.cpp    the core's extern "C" exports, decoding into core::Args
  quillon_impl_methods.inc  QuillonImpl method declarations
  quillon_impl_methods.cpp  QuillonImpl method definitions
"""
import os
import re
import sys

ARG_TYPES = {
    # type: (C parameter, app parameter, app pre-encoded form, encode expr, wire expr, core take)
    "text": ("wire_uint_8_list *", "const QString &{n}", "QByteArray", "QuillonPlatform::textBytes({n})", "p.newText({v})", "takeText({n})"),
    # A text the app already holds as UTF-8 (a large cache): the same record, no conversion.
    "utf8": ("wire_uint_8_list *", "const QByteArray &{n}", "QByteArray", "{n}", "p.newText({v})", "takeText({n})"),
    "opt_text": ("wire_uint_8_list *", "const std::optional<QString> &{n}", "std::optional<QByteArray>", "QuillonPlatform::optTextBytes({n})", "p.newOptText({v})", "takeOptText({n})"),
    "session_id": ("wire_uint_8_list *", "const QString &{n}", "QByteArray", "QuillonPlatform::sessionIdBytes({n})", "p.newText({v})", "takeSessionId({n})"),
    "text_list": ("wire_StringList *", "const QStringList &{n}", "QList<QByteArray>", "QuillonPlatform::textListBytes({n})", "p.newTextList({v})", "takeTextList({n})"),
    "i32_list": ("wire_int_32_list *", "const QList<int32_t> &{n}", "QList<int32_t>", "{n}", "p.newI32List({v})", "takeI32List({n})"),
    "bool": ("bool", "bool {n}", "bool", "{n}", "{v}", "nlohmann::json({n})"),
    "i32": ("int32_t", "int32_t {n}", "int32_t", "{n}", "{v}", "nlohmann::json({n})"),
    "u32": ("uint32_t", "uint32_t {n}", "uint32_t", "{n}", "{v}", "nlohmann::json({n})"),
    "u64": ("uint64_t", "uint64_t {n}", "uint64_t", "{n}", "{v}", "nlohmann::json({n})"),
    "usize": ("uintptr_t", "uint64_t {n}", "uint64_t", "{n}", "static_cast<uintptr_t>({v})", "nlohmann::json(static_cast<uint64_t>({n}))"),
}

RESULTS = {
    "nothing": "void",
    "text": "QString",
    "opt_text": "std::optional<QString>",
    "bool": "bool",
    "opt_bool": "std::optional<bool>",
    "i32": "int32_t",
    "i64": "int64_t",
    "usize": "uint64_t",
    "opt_i32": "std::optional<int32_t>",
    "f64": "double",
    "text_list": "QStringList",
    "opt_i32_list": "std::optional<QList<int32_t>>",
    "opt_cursor_shape": "std::optional<CursorShape>",
    "event_stream": "EventToUI",
    "text_stream": "QString",
}
STREAM_RESULTS = {"event_stream", "text_stream"}
MODES = {"async", "sync", "stream"}


def camel(name):
    parts = name.split("_")
    return parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


def read_ops(paths):
    ops = []
    seen = {}
    for path in paths:
        family = os.path.splitext(os.path.basename(path))[0]
        with open(path, encoding="utf-8") as f:
            for lineno, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                words = line.split()
                if len(words) < 3:
                    fail(path, lineno, "expected: mode result name [arg:type ...]")
                mode, result, name = words[:3]
                # "export/method" where the method name is not the plain camel case
                name, _, method = name.partition("/")
                if mode not in MODES:
                    fail(path, lineno, f"unknown mode {mode}")
                if result not in RESULTS:
                    fail(path, lineno, f"unknown result {result}")
                if (mode == "stream") != (result in STREAM_RESULTS):
                    fail(path, lineno, "stream results belong to stream operations only")
                if not re.fullmatch(r"[a-z][a-z0-9_]*", name):
                    fail(path, lineno, f"bad operation name {name}")
                if name in seen:
                    fail(path, lineno, f"{name} already defined in {seen[name]}")
                seen[name] = path
                args = []
                for w in words[3:]:
                    an, _, at = w.partition(":")
                    if at not in ARG_TYPES:
                        fail(path, lineno, f"unknown argument type in {w}")
                    args.append((an, at))
                ops.append({"name": name, "family": family, "mode": mode, "result": result,
                            "args": args, "method": method or camel(name)})
    return ops


def c_params(op):
    params = []
    if op["mode"] != "sync":
        params.append("int64_t port_")
    params += [f"{ARG_TYPES[t][0]}{'' if ARG_TYPES[t][0].endswith('*') else ' '}{n}" for n, t in op["args"]]
    return ", ".join(params) if params else "void"


def c_return(op):
    return "WireSyncReturn" if op["mode"] == "sync" else "void"


def app_params(op):
    return ", ".join(ARG_TYPES[t][1].format(n=n) for n, t in op["args"])


def app_return(op):
    r = RESULTS[op["result"]]
    if op["mode"] == "async":
        return f"QCoro::Task<{r}>"
    if op["mode"] == "stream":
        return f"Stream<{r}>"
    return r


def write(path, text):
    # Only touch the file when it changes, so rebuilds stay incremental.
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def gen_operations_h(ops):
    out = ["// Generated from core/ops/*.ops; do not edit.", "#pragma once", "",
           "#include <cstddef>", "", "namespace quillon::ops {", "",
           "enum class Mode { Async, Sync, Stream };", "",
           "struct Descriptor {",
           "    int index;",
           "    const char *name;       // export name without the wire_ prefix",
           "    const char *family;",
           "    Mode mode;",
           "    const char *result;",
           "    int argCount;",
           "    const char *const *argNames;",
           "    const char *const *argTypes;",
           "};", ""]
    for op in ops:
        if op["args"]:
            names = ", ".join(f'"{n}"' for n, _ in op["args"])
            types = ", ".join(f'"{t}"' for _, t in op["args"])
            out.append(f"inline constexpr const char *k_{op['name']}_argNames[] = {{{names}}};")
            out.append(f"inline constexpr const char *k_{op['name']}_argTypes[] = {{{types}}};")
    out.append("")
    out.append(f"inline constexpr int kOperationCount = {len(ops)};")
    out.append("")
    out.append("inline constexpr Descriptor kOperations[kOperationCount] = {")
    for i, op in enumerate(ops):
        mode = {"async": "Mode::Async", "sync": "Mode::Sync", "stream": "Mode::Stream"}[op["mode"]]
        if op["args"]:
            an, at = f"k_{op['name']}_argNames", f"k_{op['name']}_argTypes"
        else:
            an = at = "nullptr"
        out.append(f'    {{{i}, "{op["name"]}", "{op["family"]}", {mode}, "{op["result"]}", {len(op["args"])}, {an}, {at}}},')
    out.append("};")
    out.append("")
    for i, op in enumerate(ops):
        out.append(f"inline constexpr const Descriptor &{op['method']} = kOperations[{i}];")
    out += ["", "} // namespace quillon::ops", ""]
    return "\n".join(out)


def gen_fn_h(ops):
    out = ["/* Generated from the core operations table; do not edit. */", "#pragma once", "",
           "#include <quillon/wire_types.h>", "", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    for op in ops:
        out.append(f"typedef {c_return(op)} (*wire_{op['name']}_fn)({c_params(op)});")
    out += ["", "#ifdef __cplusplus", "}", "#endif", ""]
    return "\n".join(out)


def gen_stubs(ops):
    out = ["// Generated from core/ops/*.ops; do not edit.",
           "// The core's wire_ exports: each takes over its argument records, decodes",
           "// them and hands the call to the library's dispatcher.",
           '#include "core_dispatch.h"', '#include "quillon_operations.h"', '#include "quillon_wire_fn.h"', "",
           "#include <type_traits>", "",
           "using namespace quillon::core;", ""]
    for i, op in enumerate(ops):
        out.append(f'extern "C" QUILLON_EXPORT {c_return(op)} wire_{op["name"]}({c_params(op)})')
        out.append("{")
        out.append("    Args args_;")
        if op["args"]:
            out.append(f"    args_.reserve({len(op['args'])});")
        for n, t in op["args"]:
            out.append(f"    args_.push_back({ARG_TYPES[t][5].format(n=n)});")
        if op["mode"] == "async":
            out.append(f"    dispatchAsync(port_, quillon::ops::kOperations[{i}], std::move(args_));")
        elif op["mode"] == "stream":
            out.append(f"    dispatchStream(port_, quillon::ops::kOperations[{i}], std::move(args_));")
        else:
            out.append(f"    return dispatchSync(quillon::ops::kOperations[{i}], std::move(args_));")
        out.append("}")
        out.append(f"static_assert(std::is_same_v<decltype(&wire_{op['name']}), wire_{op['name']}_fn>);")
        out.append("")
    return "\n".join(out)


def gen_impl_inc(ops):
    out = ["// Generated from core/ops/*.ops; included inside class QuillonImpl.", ""]
    family = None
    for op in ops:
        if op["family"] != family:
            family = op["family"]
            out.append(f"    // {family}")
        out.append(f"    {app_return(op)} {op['method']}({app_params(op)});")
    out.append("")
    return "\n".join(out)


def gen_impl_cpp(ops):
    out = ["// Generated from core/ops/*.ops; do not edit.", '#include "quillon_impl.h"', "",
           '#include "quillon_wire_fn.h"', "", "namespace quillon {", ""]
    for op in ops:
        out.append(f"{app_return(op)} QuillonImpl::{op['method']}({app_params(op)})")
        out.append("{")
        for i, (n, t) in enumerate(op["args"]):
            out.append(f"    {ARG_TYPES[t][2]} a{i} = {ARG_TYPES[t][3].format(n=n)};")
        wire_args = [ARG_TYPES[t][4].format(v=f"a{i}") for i, (n, t) in enumerate(op["args"])]
        caps = ", ".join(f"a{i} = std::move(a{i})" for i in range(len(op["args"])))
        r = RESULTS[op["result"]]
        fn = f"reinterpret_cast<wire_{op['name']}_fn>(fn)"
        if op["mode"] == "sync":
            caps = ", ".join(f"&a{i}" for i in range(len(op["args"])))
            call = f"{fn}({', '.join(wire_args)})"
            out.append(f"    return m_platform.executeSync<{r}>(ops::{op['method']}, [{caps}]([[maybe_unused]] QuillonPlatform &p, QFunctionPointer fn) {{")
            out.append(f"        return {call};")
            out.append("    });")
        else:
            call = f"{fn}({', '.join(['port'] + wire_args)})"
            kind = "executeAsync" if op["mode"] == "async" else "executeStream"
            out.append(f"    return m_platform.{kind}<{r}>(ops::{op['method']}, [{caps}]([[maybe_unused]] QuillonPlatform &p, QFunctionPointer fn, int64_t port) {{")
            out.append(f"        {call};")
            out.append("    });")
        out.append("}")
        out.append("")
    out += ["} // namespace quillon", ""]
    return "\n".join(l for l in out if l != "")


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: gen_operations.py OUTDIR OPS...")
    outdir = sys.argv[1]
    ops = read_ops(sys.argv[2:])
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "quillon_operations.h"), gen_operations_h(ops))
    write(os.path.join(outdir, "quillon_wire_fn.h"), gen_fn_h(ops))
    write(os.path.join(outdir, "quillon_wire_stubs.cpp"), gen_stubs(ops))
    write(os.path.join(outdir, "quillon_impl_methods.inc"), gen_impl_inc(ops))
    write(os.path.join(outdir, "quillon_impl_methods.cpp"), gen_impl_cpp(ops))


if __name__ == "__main__":
    main()
