// An OAuth authorization server and protected MCP resource built on the MCP SDK's own server
// side (its metadata, registration, authorization and token handlers, and its bearer check), on
// 127.0.0.1 at a port the system picks. The consent is given at once: the authorization endpoint
// redirects straight back with a code. Prints one JSON line {"port": N} once it listens.
//
// Codes and refresh tokens are single-use and bound to their client, redirect URI and resource,
// as a real server binds them; the SDK checks the PKCE verifier itself.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import express from 'express';
import { mcpAuthRouter } from '@modelcontextprotocol/sdk/server/auth/router.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { InvalidGrantError, InvalidTargetError, InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';

const clients = new Map();
const codes = new Map();
const tokens = new Map();
const refreshTokens = new Map();
let resourceUrl;

function issue(clientId, scopes, resource) {
  const access = randomUUID();
  const refresh = randomUUID();
  tokens.set(access, { clientId, scopes, resource, expiresAt: Math.floor(Date.now() / 1000) + 3600 });
  refreshTokens.set(refresh, { clientId, scopes, resource });
  return { access_token: access, token_type: 'bearer', expires_in: 3600, refresh_token: refresh, scope: scopes.join(' ') };
}

function checkResource(resource) {
  if (!resource || resource.href !== resourceUrl.href) throw new InvalidTargetError(`unknown resource ${resource}`);
}

const provider = {
  clientsStore: {
    async getClient(id) {
      return clients.get(id);
    },
    async registerClient(client) {
      clients.set(client.client_id, client);
      return client;
    },
  },
  async authorize(client, params, res) {
    checkResource(params.resource);
    const code = randomUUID();
    codes.set(code, { clientId: client.client_id, params });
    const target = new URL(params.redirectUri);
    target.searchParams.set('code', code);
    if (params.state !== undefined) target.searchParams.set('state', params.state);
    res.redirect(target.href);
  },
  async challengeForAuthorizationCode(_client, code) {
    const entry = codes.get(code);
    if (!entry) throw new InvalidGrantError('unknown code');
    return entry.params.codeChallenge;
  },
  async exchangeAuthorizationCode(client, code, _verifier, redirectUri, resource) {
    const entry = codes.get(code);
    codes.delete(code);
    if (!entry || entry.clientId !== client.client_id) throw new InvalidGrantError('unknown code');
    if (redirectUri !== entry.params.redirectUri) throw new InvalidGrantError('redirect_uri differs');
    checkResource(resource);
    return issue(client.client_id, entry.params.scopes || [], resource.href);
  },
  async exchangeRefreshToken(client, refreshToken, _scopes, resource) {
    const entry = refreshTokens.get(refreshToken);
    refreshTokens.delete(refreshToken);
    if (!entry || entry.clientId !== client.client_id) throw new InvalidGrantError('unknown refresh token');
    checkResource(resource);
    return issue(client.client_id, entry.scopes, resource.href);
  },
  async verifyAccessToken(token) {
    const entry = tokens.get(token);
    if (!entry) throw new InvalidTokenError('unknown token');
    return { token, clientId: entry.clientId, scopes: entry.scopes, expiresAt: entry.expiresAt, resource: new URL(entry.resource) };
  },
};

const app = express();
const server = http.createServer(app);
server.listen(0, '127.0.0.1', () => {
  const base = new URL(`http://127.0.0.1:${server.address().port}/`);
  resourceUrl = new URL('/mcp', base);
  app.use(
    mcpAuthRouter({
      provider,
      issuerUrl: base,
      resourceServerUrl: resourceUrl,
      scopesSupported: ['mcp:tools'],
      authorizationOptions: { rateLimit: false },
      tokenOptions: { rateLimit: false },
      clientRegistrationOptions: { rateLimit: false },
    }),
  );
  app.get('/mcp', requireBearerAuth({ verifier: provider, expectedResource: resourceUrl }), (req, res) => {
    res.json({ ok: true, clientId: req.auth.clientId });
  });
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
