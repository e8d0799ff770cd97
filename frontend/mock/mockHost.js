/*
 * A scripted stand-in for the desktop host, for development in a plain browser and for the
 * end-to-end tests. It defines the shell's internal interface object only when no real host did,
 * and only when asked: a scenario object in window.__VORREL_MOCK_SCENARIO__, or "?mock" in the URL
 * of the development server.
 *
 * Scenario: { label, projects, sessions, messages: {sessionId: [...]}, failures: {command: text},
 *             hang: [command], reply: text streamed back after session_send }
 * window.__VORREL_MOCK__ exposes { calls, emit(name, payload) } to the test driving the page.
 */
(function () {
  var w = window;
  if (w.__VORREL_INTERNALS__) return;
  var scenario = w.__VORREL_MOCK_SCENARIO__ || (/[?&]mock(=|&|$)/.test(location.search) ? {} : null);
  if (!scenario) return;

  var listeners = {};
  var calls = [];
  var seq = 0;

  function emit(name, payload) {
    (listeners[name] || []).slice().forEach(function (handler) {
      try {
        handler(payload);
      } catch (e) {
        console.warn('mock host: listener failed', e);
      }
    });
  }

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

  function streamReply(sessionId, text) {
    var messageId = 'mock-reply-' + ++seq;
    journal(sessionId).push({ id: 'mock-user-' + seq, role: 'user', content: text });
    var words = ('Mock reply to: ' + text).split(' ');
    words.forEach(function (word, i) {
      setTimeout(function () {
        emit('session://stream', {
          sessionId: sessionId,
          messageId: messageId,
          text: (i ? ' ' : '') + word,
          done: i === words.length - 1,
          kind: 'assistant',
        });
        if (i === words.length - 1) {
          journal(sessionId).push({ id: messageId, role: 'assistant', content: words.join(' ') });
        }
      }, 30 * (i + 1));
    });
  }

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
      return state(args.sessionId || 'mock-session', 'ready');
    },
    session_send: function (args) {
      var id = args.sessionId || 'mock-session-' + (seq + 1);
      var sessions = (scenario.sessions = scenario.sessions || []);
      if (!sessions.some(function (s) { return s.id === id; })) {
        sessions.push({ id: id, projectId: null, title: args.text.slice(0, 40), updatedAt: new Date().toISOString() });
      }
      streamReply(id, args.text);
      return state(id, 'streaming');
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
            resolve(handler(args || {}));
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
      emit(event, payload);
    },
  };

  Object.defineProperty(w, '__VORREL_INTERNALS__', { value: internals, writable: false, configurable: false });
  w.__VORREL_MOCK__ = { calls: calls, emit: emit };
})();
