// Stand-ins of Google's OAuth 2.0 consent page (sign-in and calendar consent), of Apple's
// authorization page and of the Google Calendar v3 calls the app makes. Each consent page
// offers one local account (the Apple ID is an account of its own, with its own address, as
// a person's Apple ID and Google account are); what they hand out is accepted by the Auth emulator (ID tokens)
// and by the server and calendar stand-ins (codes and access tokens). As the real pages do,
// they hand `state` back as it was sent and put the `nonce` into the ID token; Google's asks
// for a nonce with every ID token.
import { randomBytes } from 'node:crypto';
import { corsHeaders, escapeHtml, readBody, scriptJson, sendHtml, sendJson, unsignedJwt } from './util.mjs';

export const DEFAULT_ACCOUNT = { sub: 'local-google-user', email: 'local.user@tesmors.test', name: 'Local User' };
export const DEFAULT_APPLE_ACCOUNT = { sub: 'local-apple-user', email: 'local.apple.user@tesmors.test', name: 'Local Apple User' };
export const CALENDAR_SCOPE = 'https://www.googleapis.com/auth/calendar.readonly';

const token = (prefix) => `${prefix}-${randomBytes(18).toString('base64url')}`;

function page(title, body) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font-family:sans-serif;max-width:32rem;margin:4rem auto;color:#222}button{font-size:1rem;padding:.6rem 1rem;cursor:pointer}.note{color:#666;font-size:.9rem}</style>
</head><body>${body}</body></html>`;
}

function hiddenInputs(params) {
  return Object.entries(params)
    .map(([name, value]) => `<input type="hidden" name="${escapeHtml(name)}" value="${escapeHtml(value)}">`)
    .join('\n');
}

/**
 * Options: webBase (the web front-end base URL: redirect URIs must lie below it, as a
 * registered OAuth client's must), account and appleAccount ({sub, email, name}).
 */
export function createGoogleStandIn({ webBase, account = DEFAULT_ACCOUNT, appleAccount = DEFAULT_APPLE_ACCOUNT }) {
  const codes = new Map();
  const accessTokens = new Map();
  const refreshTokens = new Map();
  const consents = [];

  const redirectAllowed = (uri) => typeof uri === 'string' && uri.startsWith(`${webBase}/`);

  function issueAccess(email) {
    const access = token('local-access');
    accessTokens.set(access, { email, expiresAt: Date.now() + 3600_000 });
    return access;
  }

  const registry = {
    account,
    consents,
    /** Tokens for a code handed out by the calendar consent; null when unknown, used or mismatched. */
    exchangeCode(code, redirectUri) {
      const entry = codes.get(code);
      if (!entry || entry.used || entry.redirectUri !== redirectUri) return null;
      entry.used = true;
      const refresh = token('local-refresh');
      refreshTokens.set(refresh, { email: entry.email });
      return { access_token: issueAccess(entry.email), refresh_token: refresh, expires_in: 3600, scope: entry.scope, token_type: 'Bearer' };
    },
    refresh(refresh) {
      const entry = refreshTokens.get(refresh);
      if (!entry) return null;
      return { access_token: issueAccess(entry.email), expires_in: 3600, scope: CALENDAR_SCOPE, token_type: 'Bearer' };
    },
    /** Makes every access token handed out so far expired (calendar calls then answer 401). */
    expireAccessTokens() {
      for (const entry of accessTokens.values()) entry.expiresAt = 0;
    },
    /** Forgets every token (the user withdrew the app's access). */
    revokeAll() {
      accessTokens.clear();
      refreshTokens.clear();
    },
    accessTokenValid(access) {
      const entry = accessTokens.get(access);
      return !!entry && entry.expiresAt > Date.now();
    },
    reset() {
      codes.clear();
      accessTokens.clear();
      refreshTokens.clear();
      consents.length = 0;
    },
  };

  // ---- Google's accounts host: /o/oauth2/auth and the account choice ----
  async function accounts(request, response, path) {
    const url = new URL(path, 'http://stand-in');
    if (request.method === 'GET' && url.pathname === '/o/oauth2/auth') {
      const params = Object.fromEntries(url.searchParams);
      const problem = !params.client_id
        ? 'client_id is missing'
        : !redirectAllowed(params.redirect_uri)
          ? 'redirect_uri_mismatch: the redirect URI is not one of this client\'s'
          : !['id_token', 'code'].includes(params.response_type)
            ? 'unsupported_response_type'
            : params.response_type === 'id_token' && !params.nonce
              ? 'invalid_request: Missing required parameter: nonce'
              : null;
      if (problem) return sendHtml(response, 400, page('Error', `<h1>Authorization error</h1><p>${escapeHtml(problem)}</p>`));
      const email = params.login_hint || account.email;
      const what = params.response_type === 'code' ? 'to let Tesmors read your calendar' : 'to continue to Tesmors';
      return sendHtml(
        response,
        200,
        page(
          'Choose an account – local Google stand-in',
          `<h1>Choose an account</h1><p>${escapeHtml(what)}</p>
<form method="post" action="approve" data-account="${escapeHtml(email)}">
${hiddenInputs({ ...params, email })}
<button type="submit">${escapeHtml(account.name)} &lt;${escapeHtml(email)}&gt;</button>
</form>
<p class="note">This page stands in for Google's sign-in on this machine: no Google account is used.</p>`,
        ),
      );
    }
    if (request.method === 'POST' && url.pathname === '/o/oauth2/approve') {
      const form = Object.fromEntries(new URLSearchParams((await readBody(request)).toString('utf8')));
      if (!redirectAllowed(form.redirect_uri)) return sendHtml(response, 400, page('Error', '<h1>redirect_uri_mismatch</h1>'));
      const email = form.email || account.email;
      consents.push({ responseType: form.response_type, scope: form.scope, email, at: Date.now() });
      let location;
      if (form.response_type === 'id_token') {
        const now = Math.floor(Date.now() / 1000);
        const idToken = unsignedJwt({
          iss: 'https://accounts.google.com',
          aud: form.client_id,
          sub: account.sub,
          email,
          email_verified: true,
          name: account.name,
          iat: now,
          exp: now + 3600,
          ...(form.nonce ? { nonce: form.nonce } : {}),
        });
        location = `${form.redirect_uri}#id_token=${encodeURIComponent(idToken)}${form.state ? `&state=${encodeURIComponent(form.state)}` : ''}`;
      } else {
        const code = token('local-code');
        codes.set(code, { redirectUri: form.redirect_uri, email, scope: form.scope, used: false });
        const query = new URLSearchParams({ code, scope: form.scope || CALENDAR_SCOPE });
        if (form.state) query.set('state', form.state);
        location = `${form.redirect_uri}?${query}`;
      }
      response.writeHead(303, { Location: location, 'Cache-Control': 'no-store' });
      return response.end();
    }
    sendHtml(response, 404, page('Not found', '<h1>Not found</h1>'));
  }

  // ---- Apple's sign-in host: /auth/authorize, answering by form post as Apple does ----
  async function apple(request, response, path) {
    const url = new URL(path, 'http://stand-in');
    if (request.method === 'GET' && url.pathname === '/auth/authorize') {
      const params = Object.fromEntries(url.searchParams);
      const problem = !params.client_id
        ? 'invalid_client'
        : !redirectAllowed(params.redirect_uri)
          ? 'invalid_request: redirect_uri is not registered'
          : params.response_mode !== 'form_post'
            ? 'invalid_request: only response_mode=form_post is offered here'
            : null;
      if (problem) return sendHtml(response, 400, page('Error', `<h1>Sign in with Apple</h1><p>${escapeHtml(problem)}</p>`));
      return sendHtml(
        response,
        200,
        page(
          'Sign in with Apple – local stand-in',
          `<h1>Sign in with Apple</h1>
<form method="post" action="approve" data-account="${escapeHtml(appleAccount.email)}">
${hiddenInputs(params)}
<button type="submit">Continue as ${escapeHtml(appleAccount.name)} &lt;${escapeHtml(appleAccount.email)}&gt;</button>
</form>
<p class="note">This page stands in for Apple's sign-in on this machine: no Apple ID is used.</p>`,
        ),
      );
    }
    if (request.method === 'POST' && url.pathname === '/auth/approve') {
      const form = Object.fromEntries(new URLSearchParams((await readBody(request)).toString('utf8')));
      if (!redirectAllowed(form.redirect_uri)) return sendHtml(response, 400, page('Error', '<h1>invalid_request</h1>'));
      consents.push({ responseType: form.response_type, scope: form.scope, email: appleAccount.email, apple: true, at: Date.now() });
      const now = Math.floor(Date.now() / 1000);
      const idToken = unsignedJwt({
        iss: 'https://appleid.apple.com',
        aud: form.client_id,
        sub: appleAccount.sub,
        email: appleAccount.email,
        email_verified: true,
        iat: now,
        exp: now + 600,
        // Apple puts the nonce it was given (the digest) into the token.
        ...(form.nonce ? { nonce: form.nonce, nonce_supported: true } : {}),
      });
      const fields = { code: token('local-apple-code'), id_token: idToken };
      if (form.state) fields.state = form.state;
      return sendHtml(
        response,
        200,
        page(
          'Signing in…',
          `<form method="post" action="${escapeHtml(form.redirect_uri)}">${hiddenInputs(fields)}
<noscript><button type="submit">Continue</button></noscript></form>
<script>document.forms[0].submit();</script>`,
        ),
      );
    }
    sendHtml(response, 404, page('Not found', '<h1>Not found</h1>'));
  }

  // ---- Google Calendar API v3 ----
  function calendarEvents(now) {
    const at = (minutes) => new Date(now + minutes * 60_000).toISOString();
    const day = (days) => {
      const d = new Date(now + days * 86_400_000);
      return d.toISOString().slice(0, 10);
    };
    const meet = (id) => ({
      conferenceId: id,
      conferenceSolution: { key: { type: 'hangoutsMeet' }, name: 'Google Meet', iconUri: '' },
      entryPoints: [{ entryPointType: 'video', uri: `https://meet.invalid/${id}`, label: `meet.invalid/${id}` }],
    });
    const event = (id, summary, start, end, extra = {}) => ({
      id,
      status: 'confirmed',
      summary: `${summary} (local stand-in event)`,
      description: 'An event of the local calendar stand-in.',
      location: '',
      start,
      end,
      organizer: { email: account.email, self: true },
      attendees: [
        { email: account.email, self: true, responseStatus: 'accepted' },
        { email: 'colleague@tesmors.test', responseStatus: 'accepted' },
      ],
      ...extra,
    });
    return [
      event('local-past', 'Earlier check-in', { dateTime: at(-120), timeZone: 'UTC' }, { dateTime: at(-90), timeZone: 'UTC' }),
      // Due within the app's start window (under 11 minutes away).
      event('local-due', 'Quick standup', { dateTime: at(5), timeZone: 'UTC' }, { dateTime: at(20), timeZone: 'UTC' }),
      event('local-soon', 'Team sync', { dateTime: at(30), timeZone: 'UTC' }, { dateTime: at(60), timeZone: 'UTC' }, { conferenceData: meet('abc-defg-hij') }),
      event('local-later', 'Design review', { dateTime: at(180), timeZone: 'UTC' }, { dateTime: at(240), timeZone: 'UTC' }, { colorId: '5' }),
      event('local-allday', 'Planning day', { date: day(1) }, { date: day(2) }),
      event('local-next-week', 'Quarterly review', { dateTime: at(7 * 1440), timeZone: 'UTC' }, { dateTime: at(7 * 1440 + 60), timeZone: 'UTC' }),
    ];
  }

  const startMs = (e) => Date.parse(e.start.dateTime ?? `${e.start.date}T00:00:00Z`);
  const endMs = (e) => Date.parse(e.end.dateTime ?? `${e.end.date}T00:00:00Z`);
  const calendarRequests = [];

  async function calendar(request, response, path) {
    if (request.method === 'OPTIONS') {
      response.writeHead(204, corsHeaders(request));
      return response.end();
    }
    const url = new URL(path, 'http://stand-in');
    calendarRequests.push({ method: request.method, path: url.pathname, query: Object.fromEntries(url.searchParams), at: Date.now() });
    const access = /^Bearer (\S+)$/.exec(request.headers.authorization ?? '')?.[1];
    if (!access || !registry.accessTokenValid(access)) {
      return sendJson(request, response, 401, { error: { code: 401, message: 'Request had invalid authentication credentials.', status: 'UNAUTHENTICATED' } });
    }
    if (request.method === 'GET' && url.pathname === '/calendar/v3/users/me/calendarList') {
      const items = [{ kind: 'calendar#calendarListEntry', id: account.email, summary: `${account.name} (local stand-in calendar)`, primary: true, accessRole: 'owner' }];
      return sendJson(request, response, 200, { kind: 'calendar#calendarList', items: items.slice(0, Number(url.searchParams.get('maxResults') || items.length)) });
    }
    if (request.method === 'GET' && url.pathname === '/calendar/v3/calendars/primary/events') {
      const timeMin = url.searchParams.get('timeMin');
      const timeMax = url.searchParams.get('timeMax');
      const maxResults = Number(url.searchParams.get('maxResults') || 250);
      const min = timeMin ? Date.parse(timeMin) : -Infinity;
      const max = timeMax ? Date.parse(timeMax) : Infinity;
      if (Number.isNaN(min) || Number.isNaN(max)) {
        return sendJson(request, response, 400, { error: { code: 400, message: 'Bad Request' } });
      }
      const items = calendarEvents(Date.now())
        .filter((e) => endMs(e) > min && startMs(e) < max)
        .sort((a, b) => startMs(a) - startMs(b))
        .slice(0, maxResults);
      return sendJson(request, response, 200, { kind: 'calendar#events', summary: account.email, items });
    }
    sendJson(request, response, 404, { error: { code: 404, message: 'Not Found' } });
  }

  return { ...registry, calendarRequests, accounts, apple, calendar };
}

export { scriptJson };
