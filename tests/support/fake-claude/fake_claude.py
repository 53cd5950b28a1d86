#!/usr/bin/env python3
"""A stand-in for the Claude Code command line, for tests.

It is driven by a JSON script named by FAKE_CLAUDE_SCRIPT:

  {"run": [step, ...], "version": [step, ...], "auth": [step, ...]}

"version" runs for the arguments "--version", "auth" for "auth status --json", "run" for everything else.
When FAKE_CLAUDE_RECORD names a folder, a run records there: args.json (the arguments), stdin.txt (the
whole standard input), cwd.txt, cwd-mode.txt and config-mode.txt (octal permission bits of the working
folder and of the MCP configuration file), mcp-config.json (the configuration file's text), pid.txt, and
answer-<n>.json for the n-th MCP request (from 1).

Steps:
  {"line": {...}}                       one JSON object printed as a line on standard output
  {"raw": "text"}                       one line printed as given
  {"stderr": "text"}                    text written to standard error
  {"mcp": "tools/call", "params": {...}} one JSON-RPC request to the tool server of the MCP configuration;
                                        the answer's JSON body is recorded
  {"touch": "path"}                     creates an empty file (a signal to the test)
  {"wait": "path"}                      waits until that file exists
  {"child": true}                       starts a grandchild ("sleep 1000") and records its pid in child.pid
  {"detach": n}                         starts a grandchild ("sleep n") in a session of its own, out of the
                                        process group, holding the three pipes; records its pid in detached.pid
  {"hang": true}                        sleeps until it is killed
  {"exit": n}                           ends with that status (the default at the end is 0)
"""

import json
import os
import subprocess
import sys
import time
import urllib.request

record = os.environ.get("FAKE_CLAUDE_RECORD")
mcp_requests = 0


def write_record(name, text):
    if record:
        with open(os.path.join(record, name), "w", encoding="utf-8") as f:
            f.write(text)


def mcp_config():
    args = sys.argv[1:]
    path = args[args.index("--mcp-config") + 1]
    with open(path, encoding="utf-8") as f:
        return json.load(f)["mcpServers"]["vesk"]


def mcp(method, params):
    global mcp_requests
    mcp_requests += 1
    server = mcp_config()
    body = json.dumps({"jsonrpc": "2.0", "id": mcp_requests, "method": method, "params": params}).encode()
    request = urllib.request.Request(server["url"], data=body, method="POST")
    for name, value in server["headers"].items():
        request.add_header(name, value)
    request.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(request, timeout=60) as answer:
        write_record("answer-%d.json" % mcp_requests, answer.read().decode())


def run(steps):
    for step in steps:
        if "line" in step:
            print(json.dumps(step["line"]), flush=True)
        elif "raw" in step:
            print(step["raw"], flush=True)
        elif "stderr" in step:
            sys.stderr.write(step["stderr"])
            sys.stderr.flush()
        elif "mcp" in step:
            mcp(step["mcp"], step.get("params", {}))
        elif "touch" in step:
            open(step["touch"], "w").close()
        elif "wait" in step:
            while not os.path.exists(step["wait"]):
                time.sleep(0.01)
        elif "child" in step:
            child = subprocess.Popen(["sleep", "1000"], stdin=subprocess.DEVNULL)
            write_record("child.pid", str(child.pid))
        elif "detach" in step:
            child = subprocess.Popen(["sleep", str(step["detach"])], start_new_session=True)
            write_record("detached.pid", str(child.pid))
        elif "hang" in step:
            while True:
                time.sleep(1000)
        elif "exit" in step:
            sys.exit(step["exit"])
    sys.exit(0)


def main():
    with open(os.environ["FAKE_CLAUDE_SCRIPT"], encoding="utf-8") as f:
        script = json.load(f)
    args = sys.argv[1:]
    if args == ["--version"]:
        run(script.get("version", []))
    if args[:2] == ["auth", "status"]:
        run(script.get("auth", []))
    write_record("args.json", json.dumps(args))
    write_record("stdin.txt", sys.stdin.read())
    write_record("cwd.txt", os.getcwd())
    write_record("cwd-mode.txt", oct(os.stat(os.getcwd()).st_mode & 0o777))
    if "--mcp-config" in args:
        path = args[args.index("--mcp-config") + 1]
        write_record("config-mode.txt", oct(os.stat(path).st_mode & 0o777))
        with open(path, encoding="utf-8") as f:
            write_record("mcp-config.json", f.read())
    write_record("pid.txt", str(os.getpid()))
    run(script.get("run", []))


main()
