// Stand-ins of the product's web front-end pages that the desktop flows reach: the sign-in
// redirect pages, which end a browser flow by opening the matching tesmors:// link with what
// the real pages forward (Google: the ID token alone; Apple: the ID token and the code; the
// calendar consent: the code and its state), and the legal pages.
import { escapeHtml, readBody, scriptJson, sendHtml } from './util.mjs';

function page(title, body, script = '') {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font-family:sans-serif;max-width:32rem;margin:4rem auto;color:#222}.note{color:#666;font-size:.9rem}</style>
</head><body>${body}${script ? `<script>${script}</script>` : ''}</body></html>`;
}

// Opens the app's link; a browser that refuses to leave the page leaves the link to click.
function bounce(title, link) {
  return page(
    title,
    `<h1>${escapeHtml(title)}</h1><p id="status">Returning to Tesmors…</p>
<p><a id="open" href="${escapeHtml(link)}">Open Tesmors</a></p>
<p class="note">Local stand-in of the Tesmors web front-end.</p>`,
    `location.replace(${scriptJson(link)});`,
  );
}

export function createWebStandIn() {
  return async function web(request, response, path) {
    const url = new URL(path, 'http://stand-in');
    const route = url.pathname.replace(/\/+$/, '');

    // Google answers the sign-in in the fragment, which only the page itself can read.
    if (request.method === 'GET' && route === '/appshell-auth/callback') {
      return sendHtml(
        response,
        200,
        page(
          'Signing in to Tesmors',
          `<h1>Signing in to Tesmors</h1><p id="status">Returning to Tesmors…</p><p><a id="open" href="#">Open Tesmors</a></p>
<p class="note">Local stand-in of the Tesmors web front-end.</p>`,
          `(function () {
  var answer = new URLSearchParams(location.hash.slice(1));
  var token = answer.get('id_token');
  if (!token) { document.getElementById('status').textContent = 'No sign-in token was received. Please try again from the app.'; return; }
  var link = 'tesmors://auth/callback#id_token=' + encodeURIComponent(token);
  document.getElementById('open').setAttribute('href', link);
  location.replace(link);
})();`,
        ),
      );
    }

    // Apple posts the form to this page (response_mode form_post).
    if (route === '/appshell-auth/apple-callback' && (request.method === 'POST' || request.method === 'GET')) {
      const fields =
        request.method === 'POST'
          ? new URLSearchParams((await readBody(request)).toString('utf8'))
          : url.searchParams;
      const idToken = fields.get('id_token');
      if (!idToken) {
        return sendHtml(response, 400, page('Sign in with Apple', '<h1>Sign in with Apple</h1><p>No sign-in token was received. Please try again from the app.</p>'));
      }
      const fragment = new URLSearchParams({ id_token: idToken });
      if (fields.get('code')) fragment.set('code', fields.get('code'));
      return sendHtml(response, 200, bounce('Signing in to Tesmors', `tesmors://auth/apple-callback#${fragment}`));
    }

    if (request.method === 'GET' && route === '/appshell-auth/gcal-callback') {
      const code = url.searchParams.get('code');
      if (!code) {
        const reason = url.searchParams.get('error') || 'no authorization code was received';
        return sendHtml(response, 400, page('Calendar access', `<h1>Calendar access</h1><p>${escapeHtml(reason)}. Please try again from the app.</p>`));
      }
      const query = new URLSearchParams({ code });
      if (url.searchParams.get('state')) query.set('state', url.searchParams.get('state'));
      return sendHtml(response, 200, bounce('Connecting your calendar', `tesmors://auth/gcal-callback?${query}`));
    }

    if (request.method === 'GET' && (route === '/privacy-policy' || route === '/terms-of-use')) {
      const title = route === '/privacy-policy' ? 'Privacy policy' : 'Terms of use';
      return sendHtml(response, 200, page(title, `<h1>${title}</h1><p>Local stand-in page: the real text is on the product's web site.</p>`));
    }
    sendHtml(response, 404, page('Not found', '<h1>Not found</h1>'));
  };
}
