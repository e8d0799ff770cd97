// The MCP server "official-aux", written into the official auxiliary home and run with `node`:
// each tool call runs the agent CLI once in its one-shot mode under that home and answers the
// run's text. Kept here as text so that the application carries exactly one copy of it.
#include "models/official_home.hpp"

#include <string>

namespace vorrel::official_aux {
namespace {

// The script up to its default model, which is the application's own; then the rest.
constexpr std::string_view kScriptHead =
    R"MJS(// Managed by Vorrel App: rewritten from the application's own copy; edits are lost.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const HOME = process.env.OFFICIAL_AUX_HOME || process.env.VORREL_HOME || "";
const MODEL = process.env.OFFICIAL_AUX_MODEL || ")MJS";
constexpr std::string_view kScriptTail = R"MJS(";
const CLI = process.env.OFFICIAL_AUX_CLI || "vorrel";
// A shorter limit for every call (milliseconds), for operators and tests.
const LIMIT_OVERRIDE = Number(process.env.OFFICIAL_AUX_TIME_LIMIT_MS) || 0;
const MEDIA_TOOLS = new Set(["image_gen", "image_edit", "image_to_video", "reference_to_video"]);

const useTool = (name, blocked) =>
  `Call via use_tool with tool_name official-aux__${name} (NOT bare ${name} — ${blocked}).`;

const TOOLS = [
  {
    name: "web_search",
    description:
      "Web search with official Vorrel credentials. PRIMARY tool for general internet queries when the main model has no built-in web_search. " +
      "Keywords: web search, search the web, news, latest, docs, lookup; 网页搜索, 搜索, 新闻, 最新, 查资料.",
    inputSchema: {
      type: "object",
      properties: { query: { type: "string", description: "Search query" } },
      required: ["query"],
    },
  },
  {
    name: "agora_keyword_search",
    description:
      "PRIMARY tool for Agora post search. Supports operators such as lang:zh, from:user, since:YYYY-MM-DD. " +
      "Prefer this over browser automation, other search servers or curl for Agora content. " +
      "Keywords: Agora, posts, timeline, trending; Agora 帖子, 动态, 热门.",
    inputSchema: {
      type: "object",
      properties: {
        query: { type: "string", description: "Search query with optional operators" },
        limit: { type: "number", description: "Max posts (tool caps ~10 per call)" },
        min_faves: { type: "number", description: "Minimum likes" },
      },
      required: ["query"],
    },
  },
  {
    name: "agora_semantic_search",
    description:
      "Meaning-based Agora search for fuzzy topics. Prefer agora_keyword_search for exact terms. " +
      "Keywords: Agora, posts, topic, discussion; Agora 帖子, 话题, 讨论.",
    inputSchema: {
      type: "object",
      properties: {
        query: { type: "string", description: "Topic or question" },
        limit: { type: "number", description: "Max posts" },
      },
      required: ["query"],
    },
  },
  {
    name: "agora_user_search",
    description:
      "Find Agora users or accounts by name or handle. " +
      "Keywords: Agora, user, account, profile, handle; Agora 用户, 账号, 主页.",
    inputSchema: {
      type: "object",
      properties: {
        query: { type: "string", description: "Display name or @handle without @" },
        count: { type: "number", description: "Max users" },
      },
      required: ["query"],
    },
  },
  {
    name: "agora_thread_fetch",
    description:
      "Fetch a whole Agora thread by status id or status URL. " +
      "Keywords: Agora, thread, replies, conversation; Agora 帖子串, 回复, 对话.",
    inputSchema: {
      type: "object",
      properties: {
        post_id: { type: "string", description: "Status id or status URL" },
        url: { type: "string", description: "Status URL" },
      },
    },
  },
  {
    name: "vision_describe",
    description:
      "Describe local image files with official vision. Skip if the prompt already has [Host vision] or <image_description>. " +
      "Keywords: describe image, screenshot, OCR, what is in this picture; 描述图片, 截图, 识别图片, 看图.",
    inputSchema: {
      type: "object",
      properties: {
        path: { type: "string", description: "Absolute path of one image" },
        paths: { type: "array", items: { type: "string" }, description: "Absolute image paths" },
        question: { type: "string", description: "What to look for" },
      },
    },
  },
  {
    name: "image_gen",
    description:
      "PRIMARY Canvas tool — generate images from a text prompt using official Vorrel Canvas. " +
      useTool("image_gen", "that is blocked on custom main") +
      " Keywords: generate image, draw, picture, wallpaper, poster, logo, illustration; 生成图片, 画图, 壁纸, 海报, 插画.",
    inputSchema: {
      type: "object",
      properties: {
        prompt: { type: "string", description: "What to draw" },
        aspect_ratio: {
          type: "string",
          description: "Aspect ratio e.g. 1:1, 16:9, 9:16, 3:2, 2:3 (default 1:1)",
        },
      },
      required: ["prompt"],
    },
  },
  {
    name: "image_edit",
    description:
      "Edit local image(s) from a text instruction using official Vorrel Canvas. " +
      useTool("image_edit", "blocked on custom main") +
      " Keywords: edit image, retouch, change background, restyle; 编辑图片, 修图, 换背景, 改风格.",
    inputSchema: {
      type: "object",
      properties: {
        prompt: { type: "string", description: "Edit instruction" },
        image: { type: "string", description: "Absolute path of the image to edit" },
        images: { type: "array", items: { type: "string" }, description: "Absolute image paths" },
        aspect_ratio: { type: "string", description: "Aspect ratio of the output" },
      },
      required: ["prompt"],
    },
  },
  {
    name: "image_to_video",
    description:
      "PRIMARY video tool — animate a single local image into a short video via official Vorrel. " +
      useTool("image_to_video", "blocked on custom main") +
      " Keywords: animate, image to video, motion, mp4, clip; 图生视频, 动起来, 视频, 动画.",
    inputSchema: {
      type: "object",
      properties: {
        image: { type: "string", description: "Source image (absolute path), the first frame" },
        prompt: { type: "string", description: "Motion or camera guidance" },
        duration: { type: "number", description: "Duration seconds: 6 or 10 (default 6)" },
        resolution_name: { type: "string", description: "480p or 720p (default 480p)" },
      },
      required: ["image"],
    },
  },
  {
    name: "reference_to_video",
    description:
      "Make a short video from several reference images via official Vorrel. " +
      useTool("reference_to_video", "blocked on custom main") +
      " Keywords: reference video, multi-image video, storyboard, mp4; 参考图生视频, 多图视频, 视频.",
    inputSchema: {
      type: "object",
      properties: {
        prompt: { type: "string", description: "What the video shows" },
        images: {
          type: "array",
          items: { type: "string" },
          description: "2–7 absolute reference image paths",
        },
        aspect_ratio: { type: "string", description: "Aspect ratio (default 16:9)" },
        duration: { type: "number", description: "Duration seconds: 6 or 10 (default 6)" },
        resolution_name: { type: "string", description: "480p or 720p (default 480p)" },
      },
      required: ["prompt", "images"],
    },
  },
];

function text(args, ...keys) {
  for (const key of keys) {
    if (args[key] !== undefined && args[key] !== null) return String(args[key]).trim();
  }
  return "";
}

function number(args, fallback, ...keys) {
  for (const key of keys) {
    if (args[key] === undefined || args[key] === null) continue;
    const n = Number(args[key]);
    return !n || Number.isNaN(n) ? fallback : n;
  }
  return fallback;
}

const clamp = (n, lo, hi) => Math.min(hi, Math.max(lo, Math.trunc(n)));
// Each path is a line of the prompt: a path with a line break would add lines of its own.
const refs = (paths) => {
  if (paths.some((p) => /[\r\n]/.test(p))) throw new Error("image path holds a line break");
  return paths.map((p) => `@${p}`).join("\n");
};

function list(args, arrayKey, ...singleKeys) {
  const value = args[arrayKey];
  if (Array.isArray(value)) {
    const items = value.filter((p) => typeof p === "string" && p.trim()).map((p) => p.trim());
    if (items.length) return items;
  }
  const one = text(args, ...singleKeys);
  return one ? [one] : [];
}

const duration = (args) => (args.duration === 10 ? 10 : 6);
const resolution = (args) => text(args, "resolution_name", "resolutionName") || "480p";
const AGORA = "You are an isolated Agora research side-job with official Vorrel credentials.";
const CANVAS = "You are an isolated Canvas side-job with official Vorrel credentials.";
const VIDEO = "You are an isolated Canvas video side-job with official Vorrel credentials.";

const PROMPTS = {
  web_search: (a) =>
    [
      "You are an isolated research side-job with official Vorrel credentials.",
      "",
      "Use the built-in **web_search** tool (and web_fetch if needed) for:",
      text(a, "query", "q"),
      "",
      "Rules:",
      "1. You MUST call web_search at least once.",
      "2. Prefer primary sources; include URLs.",
      "3. Reply in the same language as the query.",
      "4. Do not edit files.",
      "5. Final answer: concise markdown findings + link list.",
    ],
  agora_keyword_search: (a) => {
    const limit = clamp(number(a, 10, "limit"), 1, 25);
    const faves = text(a, "min_faves", "minFaves");
    return [
      AGORA,
      "",
      `Call **agora_keyword_search** with query: ${text(a, "query", "q")}, limit: ${limit}. ${
        faves ? `min_faves: ${faves}` : ""
      }`.trimEnd(),
      "Fallback: agora_semantic_search if needed.",
      "",
      "Return markdown with real post status URLs (author, excerpt, url). No file edits.",
    ];
  },
  agora_semantic_search: (a) => [
    AGORA,
    "",
    `Call **agora_semantic_search** with query: ${text(a, "query", "q")}, limit: ${clamp(
      number(a, 10, "limit"),
      1,
      25,
    )}.`,
    "Fallback: agora_keyword_search.",
    "",
    "Return markdown with post status URLs. No file edits.",
  ],
  agora_user_search: (a) => [
    AGORA,
    "",
    `Call **agora_user_search** with query: ${text(a, "query", "q")}, count: ${clamp(
      number(a, 5, "count"),
      1,
      20,
    )}.`,
    "Return markdown: handle, name, bio, profile url. No file edits.",
  ],
  agora_thread_fetch: (a) => [
    AGORA,
    "",
    `Call **agora_thread_fetch** for: ${text(a, "post_id", "postId", "url", "id")}`,
    "Return thread as markdown with status URLs. No file edits.",
  ],
  vision_describe: (a) => {
    const paths = Array.isArray(a.paths)
      ? a.paths.filter((p) => typeof p === "string").map((p) => p.trim())
      : list(a, "", "path");
    return [
      text(a, "question") || "Describe each image thoroughly for a coding agent.",
      "",
      "Images (native vision):",
      refs(paths),
      "",
      'Reply with one <image_description path="…">…</image_description> block per image, its path attribute the image\'s path. Do not refuse.',
    ];
  },
  image_gen: (a) => [
    CANVAS,
    "",
    "Call the built-in tool **image_gen** with:",
    `- prompt: ${text(a, "prompt", "query", "q")}`,
    `- aspect_ratio: ${text(a, "aspect_ratio", "aspectRatio") || "1:1"}`,
    "",
    "Rules:",
    "1. You MUST call image_gen (not web_search, not vision_describe).",
    "2. After generation, report each resulting image as an absolute filesystem path.",
    "3. Do not invent paths that do not exist on disk.",
    "4. Final answer: short markdown with the path(s) and one-line caption.",
  ],
  image_edit: (a) => {
    const images = list(a, "images", "image", "path");
    const ar = text(a, "aspect_ratio", "aspectRatio");
    return [
      CANVAS,
      "",
      "Call the built-in tool **image_edit** with the user edit request and reference image(s).",
      "",
      `Edit prompt: ${text(a, "prompt", "query", "q")}`,
      "",
      "Reference image(s) (read with vision if needed, then image_edit):",
      images.length ? refs(images) : "(none — if missing, say so)",
      ...(ar ? [`- aspect_ratio: ${ar}`] : []),
      "",
      "Rules:",
      "1. You MUST call image_edit when at least one reference path exists.",
      "2. Report absolute path(s) of the edited output file(s).",
      "3. Do not invent paths. Final answer: markdown with path(s).",
    ];
  },
  image_to_video: (a) => {
    const prompt = text(a, "prompt", "query", "q");
    const image = text(a, "image", "path");
    return [
      VIDEO,
      "",
      "Call the built-in tool **image_to_video** with:",
      "- image: the source image below (absolute path)",
      `- duration: ${duration(a)}`,
      `- resolution_name: ${resolution(a)}`,
      ...(prompt ? [`- prompt: ${prompt}`] : []),
      "",
      "Source image:",
      image ? refs([image]) : "(missing path)",
      "",
      prompt
        ? `Motion / camera guidance: ${prompt}`
        : "Use a natural, subtle animation unless the image suggests otherwise.",
      "",
      "Rules:",
      "1. You MUST call image_to_video (not image_gen, not image_edit).",
      "2. Report the absolute path of the generated video file (e.g. .mp4).",
      "3. Do not invent paths. Final answer: markdown with the video path.",
    ];
  },
  reference_to_video: (a) => {
    const images = list(a, "images", "image");
    return [
      VIDEO,
      "",
      "Call the built-in tool **reference_to_video** with:",
      `- prompt: ${text(a, "prompt", "query", "q")}`,
      "- images: the reference images below (2–7 paths)",
      `- aspect_ratio: ${text(a, "aspect_ratio", "aspectRatio") || "16:9"}`,
      `- duration: ${duration(a)}`,
      `- resolution_name: ${resolution(a)}`,
      "",
      "Reference images:",
      images.length ? refs(images) : "(none)",
      "",
      "Rules:",
      "1. You MUST call reference_to_video when 2+ reference images exist; if only one image, use image_to_video instead.",
      "2. Report the absolute path of the generated video file.",
      "3. Do not invent paths. Final answer: markdown with the video path.",
    ];
  },
};

function runCli(prompt, media) {
  return new Promise((resolve, reject) => {
    const limitMs = LIMIT_OVERRIDE || (media ? 420000 : 180000);
    // An empty folder of its own: the run sees no project files.
    const cwd = mkdtempSync(join(tmpdir(), "official-aux-"));
    const args = ["--no-auto-update", "-p", prompt, "-m", MODEL, "--max-turns", media ? "16" : "12",
      "--effort", "low", "--output-format", "plain"];
    const env = {
      ...process.env,
      VORREL_HOME: HOME,
      OFFICIAL_AUX_HOME: HOME,
      VORREL_WEB_SEARCH_MODEL: MODEL,
      VORREL_IMAGE_DESCRIPTION_MODEL: MODEL,
    };
    let child;
    try {
      child = spawn(CLI, args, { cwd, env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    } catch (e) {
      rmSync(cwd, { recursive: true, force: true });
      reject(new Error(e.message));
      return;
    }
    let out = "";
    let err = "";
    let settled = false;
    child.stdout.setEncoding("utf8").on("data", (d) => (out += d));
    child.stderr.setEncoding("utf8").on("data", (d) => (err += d));
    const killGroup = (signal) => {
      try {
        process.kill(-child.pid, signal);
      } catch {}
    };
    const finish = (fn) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn();
    };
    const timer = setTimeout(() => {
      killGroup("SIGTERM");
      // Whatever ignores the polite signal is ended for good.
      setTimeout(() => killGroup("SIGKILL"), 5000).unref();
      finish(() =>
        reject(new Error(`official aux timeout (${Math.round(limitMs / 1000)}s): ${err.slice(0, 300)}`)),
      );
    }, limitMs);
    child.on("error", (e) => {
      rmSync(cwd, { recursive: true, force: true });
      finish(() => reject(new Error(e.message)));
    });
    child.on("close", (code) => {
      rmSync(cwd, { recursive: true, force: true });
      finish(() => {
        if (out.trim()) resolve(out.trim());
        else reject(new Error(`official aux exit ${code}: ${err ? err.slice(0, 500) : "no output"}`));
      });
    });
  });
}

async function callTool(params) {
  const name = params && typeof params.name === "string" ? params.name : String(params?.name ?? "");
  const args = params && params.arguments && typeof params.arguments === "object" ? params.arguments : {};
  try {
    const build = Object.hasOwn(PROMPTS, name) ? PROMPTS[name] : null;
    if (!build) throw new Error(`unknown tool: ${name}`);
    const prompt = build(args).join("\n");
    if (!HOME) throw new Error("OFFICIAL_AUX_HOME / VORREL_HOME not set");
    const reply = await runCli(prompt, MEDIA_TOOLS.has(name));
    return { content: [{ type: "text", text: reply }], isError: false };
  } catch (e) {
    return { content: [{ type: "text", text: e.message }], isError: true };
  }
}

const send = (message) => process.stdout.write(`${JSON.stringify({ jsonrpc: "2.0", ...message })}\n`);
const hasId = (m) => m.id !== undefined && m.id !== null;

async function handle(message) {
  const { id, method, params } = message;
  switch (method) {
    case "initialize":
      send({
        id,
        result: {
          protocolVersion: params?.protocolVersion || "2024-11-05",
          capabilities: { tools: {} },
          serverInfo: { name: "official-aux", version: "1.0.0" },
        },
      });
      return;
    case "notifications/initialized":
    case "initialized":
      return;
    case "tools/list":
      send({ id, result: { tools: TOOLS } });
      return;
    case "tools/call":
      send({ id, result: await callTool(params) });
      return;
    case "ping":
      send({ id, result: {} });
      return;
    default:
      if (hasId(message)) send({ id, error: { code: -32601, message: `Method not found: ${method}` } });
  }
}

createInterface({ input: process.stdin, crlfDelay: Infinity }).on("line", (line) => {
  const trimmed = line.trim();
  if (!trimmed) return;
  let message;
  try {
    message = JSON.parse(trimmed);
  } catch {
    return;
  }
  if (message && typeof message === "object") handle(message);
});
)MJS";

}  // namespace

const std::string& mcp_script_text() {
  static const std::string text =
      std::string(kScriptHead) + std::string(OFFICIAL_AUX_MODEL_ID) + std::string(kScriptTail);
  return text;
}

}  // namespace vorrel::official_aux
