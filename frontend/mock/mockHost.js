/*
 * A scripted stand-in for the desktop host, for development in a plain browser and for the
 * end-to-end tests. It defines the shell's internal interface object only when no real host did,
 * and only when asked: a scenario object in window.__VORREL_MOCK_SCENARIO__, or "?mock" in the URL
 * of the development server.
 *
 * Scenario: { label, projects, sessions, messages: {sessionId: [...]}, failures: {command: text},
 *             hang: [command], reply: markdown streamed back after session_send (else an echo),
 *             replyInterval: ms between reply chunks (15),
 *             tool: a tool call {toolCallId, title, kind, detail} shown while the reply streams,
 *             skills: rows of skills_list, settings: the settings record }
 * window.__VORREL_MOCK__ exposes { calls, emit(name, payload) } to the test driving the page.
 *
 * What the mock itself answers and sends is typed by the page's contract with the host
 * (src/host/contract.ts, written from the host's command table and event catalogue):
 * scripts/mockHostContract.test.mjs type-checks this file against it, so that the mock names no
 * command or event the host lacks and sends each event's payload in the host's shape.
 */
// @ts-check
/** @typedef {import('../src/host/contract').HostEvents} HostEvents */
/** @typedef {import('../src/host/contract').HostCommands} HostCommands */
/** @typedef {import('../src/host/contract').SessionStatePayload} SessionStatePayload */
(function () {
  var w = /** @type {any} */ (window);
  if (w.__VORREL_INTERNALS__) return;
  var scenario = w.__VORREL_MOCK_SCENARIO__ || (/[?&]mock(=|&|$)/.test(location.search) ? {} : null);
  if (!scenario) return;

  /** @type {Record<string, ((payload: unknown) => void)[]>} */
  var listeners = {};
  var calls = [];
  var seq = 0;
  // the chat the host holds in its live slot: the last one connected or sent to
  var liveId = null;

  /** Any event, as the test driving the page sends it. */
  function fire(name, payload) {
    (listeners[name] || []).slice().forEach(function (handler) {
      try {
        handler(payload);
      } catch (e) {
        console.warn('mock host: listener failed', e);
      }
    });
  }

  /**
   * An event of the host's catalogue, with its payload.
   * @template {keyof HostEvents} K
   * @param {K} name
   * @param {HostEvents[K]} payload
   */
  function emit(name, payload) {
    fire(name, payload);
  }

  /** @returns {SessionStatePayload} */
  function state(sessionId, value) {
    return {
      sessionId: sessionId,
      agentSessionId: null,
      state: value,
      lastError: null,
      streamingMessageId: null,
      backend: 'mock',
      modelId: null,
      projectPath: null,
      title: null,
    };
  }

  function journal(sessionId) {
    var all = (scenario.messages = scenario.messages || {});
    return (all[sessionId] = all[sessionId] || []);
  }

  function emitState(sessionId, value, messageId) {
    var st = state(sessionId, value);
    st.streamingMessageId = messageId || null;
    emit('session://state', st);
  }

  function streamReply(sessionId, text) {
    var messageId = 'mock-reply-' + ++seq;
    var userId = 'mock-user-' + seq;
    journal(sessionId).push({ id: userId, role: 'user', content: text });
    var reply = scenario.reply || 'Mock reply to: ' + text;
    // chunks of a few words, keeping the line breaks markdown needs
    var pieces = reply.match(/\S+\s*|\s+/g) || [reply];
    var tool = scenario.tool;
    setTimeout(function () {
      emitState(sessionId, 'streaming', messageId);
      emit('session://user_message', {
        sessionId: sessionId,
        message: { id: userId, role: 'user', content: text },
        streamMessageId: messageId,
      });
      if (tool) emit('session://tool', Object.assign({ sessionId: sessionId, status: 'in_progress' }, tool));
    }, 10);
    pieces.forEach(function (piece, i) {
      setTimeout(function () {
        var last = i === pieces.length - 1;
        if (last && tool) emit('session://tool', Object.assign({ sessionId: sessionId, status: 'completed' }, tool));
        emit('session://stream', {
          sessionId: sessionId,
          messageId: messageId,
          text: piece,
          done: last,
          kind: 'assistant',
        });
        if (last) {
          journal(sessionId).push({ id: messageId, role: 'assistant', content: reply });
          emitState(sessionId, 'ready', null);
        }
      }, 20 + (scenario.replyInterval || 15) * (i + 1));
    });
  }

  function rows() {
    return (scenario.sessions = scenario.sessions || []);
  }

  function patchSession(id, patch) {
    var row = rows().filter(function (s) { return s.id === id; })[0];
    if (!row) throw 'session not found';
    Object.keys(patch).forEach(function (k) { row[k] = patch[k]; });
    return row;
  }

  function patchProject(id, patch) {
    var row = (scenario.projects || []).filter(function (p) { return p.id === id; })[0];
    if (!row) throw 'project not found';
    Object.keys(patch).forEach(function (k) { row[k] = patch[k]; });
    return row;
  }

  /** @type {{ [K in keyof HostCommands]?: (args: any) => unknown }} */
  var handlers = {
    projects_list: function () {
      return scenario.projects || [];
    },
    sessions_list: function () {
      return scenario.sessions || [];
    },
    session_messages: function (args) {
      return (scenario.messages || {})[args.id] || [];
    },
    session_get_state: function () {
      return state(null, 'idle');
    },
    session_connect: function (args) {
      liveId = args.sessionId || 'mock-session';
      return state(args.sessionId || 'mock-session', 'ready');
    },
    session_send: function (args) {
      var id = args.sessionId || 'mock-session-' + (seq + 1);
      if (!rows().some(function (s) { return s.id === id; })) {
        rows().push({ id: id, projectId: null, title: args.text.slice(0, 40), updatedAt: new Date().toISOString() });
      }
      liveId = id;
      streamReply(id, args.text);
      return state(id, 'streaming');
    },
    session_create: function (args) {
      var row = { id: 'mock-created-' + ++seq, projectId: args.projectId || null, title: args.title || 'New chat',
        createdAt: new Date().toISOString(), updatedAt: new Date().toISOString(), archived: false, pinned: false };
      rows().unshift(row);
      return row;
    },
    session_stop: function (args) {
      setTimeout(function () { emitState(args.sessionId, 'ready', null); }, 5);
      return state(args.sessionId, 'ready');
    },
    session_interject: function (args) {
      return state(args.sessionId, 'streaming');
    },
    session_resolve_permission: function (args) {
      return state(args.sessionId, 'streaming');
    },
    session_resolve_ask_user: function (args) {
      return state(args.sessionId, 'streaming');
    },
    session_resolve_plan: function (args) {
      return state(args.sessionId, 'streaming');
    },
    session_rename: function (args) {
      // as the host: the answer is the renamed row; only the live chat's state is sent again
      // (a "session://title" event announces automatic titles alone)
      var row = patchSession(args.id, { title: args.title, updatedAt: new Date().toISOString() });
      if (args.id === liveId) {
        var st = state(args.id, 'ready');
        st.title = args.title;
        emit('session://state', st);
      }
      return row;
    },
    session_set_pinned: function (args) {
      return patchSession(args.id, { pinned: args.pinned });
    },
    session_set_archived: function (args) {
      return patchSession(args.id, { archived: args.archived, updatedAt: new Date().toISOString() });
    },
    session_delete: function (args) {
      scenario.sessions = rows().filter(function (s) { return s.id !== args.id; });
      return null;
    },
    project_add: function (args) {
      var name = args.path.split('/').filter(Boolean).pop() || args.path;
      var row = { id: 'mock-project-' + ++seq, name: name, path: args.path, trusted: args.trust, pinned: false };
      (scenario.projects = scenario.projects || []).push(row);
      return row;
    },
    project_trust: function (args) {
      return patchProject(args.id, { trusted: true });
    },
    os_theme_current: function () {
      return scenario.osTheme || 'light';
    },
    settings_get: function () {
      return scenario.settings || {};
    },
    settings_set: function (args) {
      scenario.settings = args.settings;
      return args.settings;
    },
    settings_patch: function (args) {
      var s = Object.assign({}, scenario.settings);
      Object.keys(args.patch).forEach(function (k) {
        if (args.patch[k] === null) delete s[k];
        else s[k] = args.patch[k];
      });
      scenario.settings = s;
      return s;
    },
    skills_list: function () {
      return { skills: scenario.skills || [] };
    },
    composer_prefs_set: function (args) {
      return { mode: args.mode };
    },
    session_set_policy: function (args) {
      return { permissionPolicy: args.policy };
    },
    session_set_model: function (args) {
      return { modelId: args.modelId };
    },
    session_auto_title: function (args) {
      var row = rows().filter(function (s) { return s.id === args.id; })[0];
      if (!row) throw 'session not found';
      // as the host: a chat still under its placeholder title is named after its first message
      if (row.title === 'New chat') row.title = args.firstMessage.slice(0, 40);
      return row;
    },
    open_external_url: function () {
      return null;
    },
    desktop_notify_show: function () {
      return 'mock';
    },
  };

  var internals = {
    label: scenario.label || 'main',
    invoke: function (command, args) {
      calls.push({ command: command, args: args });
      return new Promise(function (resolve, reject) {
        if ((scenario.hang || []).indexOf(command) >= 0) return;
        if (scenario.failures && Object.prototype.hasOwnProperty.call(scenario.failures, command)) {
          reject(scenario.failures[command]);
          return;
        }
        var handler = handlers[command];
        if (!handler) {
          reject('command ' + command + ' not found');
          return;
        }
        setTimeout(function () {
          try {
            // answers are fresh values, as they are when they cross the real bridge
            var value = handler(args || {});
            resolve(value === undefined ? null : JSON.parse(JSON.stringify(value)));
          } catch (e) {
            reject(String(e));
          }
        }, 5);
      });
    },
    listen: function (event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return function () {
        listeners[event] = (listeners[event] || []).filter(function (h) {
          return h !== handler;
        });
      };
    },
    emit: function (event, payload) {
      fire(event, payload);
    },
  };

  Object.defineProperty(w, '__VORREL_INTERNALS__', { value: internals, writable: false, configurable: false });
  w.__VORREL_MOCK__ = { calls: calls, emit: fire };
})();
