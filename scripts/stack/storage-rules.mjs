// The project's Storage security rules (ui/storage.rules), read and enforced by the local
// Storage stand-in, so the rules it applies are the ones that are deployed. It understands
// the part of the rules language those rules use — nested `match` blocks with {name} and a
// final {name=**} segment, `allow` with read, write, get, list, create, update and delete,
// and conditions of ==, !=, &&, ||, !, parentheses, null, true, false, strings, path
// variables and request.auth / request.auth.uid — and refuses to start on anything else
// rather than guess. As in Firebase, what no statement allows is denied, and a condition
// that cannot be evaluated denies.
import { readFileSync } from 'node:fs';

const METHODS = { read: ['get', 'list'], write: ['create', 'update', 'delete'] };
for (const m of ['get', 'list', 'create', 'update', 'delete']) METHODS[m] = [m];

function tokenize(text) {
  const tokens = [];
  const pattern =
    /\s+|\/\/[^\n]*|\/\*[\s\S]*?\*\/|(?<path>\/(?:[A-Za-z0-9_.-]+|\{[A-Za-z_][A-Za-z0-9_]*(?:=\*\*)?\})(?:\/(?:[A-Za-z0-9_.-]+|\{[A-Za-z_][A-Za-z0-9_]*(?:=\*\*)?\}))*)|(?<string>'[^'\n]*'|"[^"\n]*")|(?<op>==|!=|&&|\|\||[{}();:,=!])|(?<word>[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)|(?<bad>.)/gy;
  let line = 1;
  for (const m of text.matchAll(pattern)) {
    const { path, string, op, word, bad } = m.groups;
    if (bad !== undefined) throw new Error(`storage rules, line ${line}: unexpected "${bad}"`);
    if (path !== undefined) tokens.push({ kind: 'path', value: path, line });
    else if (string !== undefined) tokens.push({ kind: 'string', value: string.slice(1, -1), line });
    else if (op !== undefined) tokens.push({ kind: 'op', value: op, line });
    else if (word !== undefined) tokens.push({ kind: 'word', value: word, line });
    line += (m[0].match(/\n/g) ?? []).length;
  }
  return tokens;
}

function parser(tokens) {
  let at = 0;
  const peek = () => tokens[at];
  const fail = (what) => {
    const t = peek();
    throw new Error(`storage rules, line ${t?.line ?? 'end'}: expected ${what}, found ${t ? `"${t.value}"` : 'the end'}`);
  };
  const take = (kind, value) => {
    const t = peek();
    if (!t || t.kind !== kind || (value !== undefined && t.value !== value)) fail(value ?? kind);
    at++;
    return t.value;
  };
  const is = (kind, value) => peek()?.kind === kind && (value === undefined || peek().value === value);

  function segments(path) {
    return path
      .split('/')
      .slice(1)
      .map((part) => {
        const wild = /^\{([A-Za-z_][A-Za-z0-9_]*)(=\*\*)?\}$/.exec(part);
        return wild ? { name: wild[1], rest: Boolean(wild[2]) } : { literal: part };
      });
  }

  function expression() {
    let left = conjunction();
    while (is('op', '||')) {
      at++;
      const a = left;
      const b = conjunction();
      left = (ctx) => a(ctx) === true || b(ctx) === true;
    }
    return left;
  }
  function conjunction() {
    let left = unary();
    while (is('op', '&&')) {
      at++;
      const a = left;
      const b = unary();
      left = (ctx) => a(ctx) === true && b(ctx) === true;
    }
    return left;
  }
  function unary() {
    const left = negation();
    if (is('op', '==') || is('op', '!=')) {
      const negate = take('op') === '!=';
      const right = negation();
      return (ctx) => (left(ctx) === right(ctx)) !== negate;
    }
    return left;
  }
  function negation() {
    if (!is('op', '!')) return primary();
    at++;
    const inner = negation();
    return (ctx) => {
      const v = inner(ctx);
      if (typeof v !== 'boolean') throw new Error('! of a value that is not a boolean');
      return !v;
    };
  }
  function primary() {
    if (is('op', '(')) {
      at++;
      const inner = expression();
      take('op', ')');
      return inner;
    }
    if (is('string')) {
      const value = take('string');
      return () => value;
    }
    const word = take('word');
    if (word === 'true' || word === 'false') return () => word === 'true';
    if (word === 'null') return () => null;
    if (word === 'request.auth') return (ctx) => ctx.auth;
    if (word === 'request.auth.uid') {
      return (ctx) => {
        if (ctx.auth === null) throw new Error('request.auth.uid without a signed-in user');
        return ctx.auth.uid;
      };
    }
    if (word.includes('.')) throw new Error(`storage rules, line ${tokens[at - 1].line}: "${word}" is not understood here`);
    return (ctx) => {
      if (!(word in ctx.vars)) throw new Error(`unknown name ${word}`);
      return ctx.vars[word];
    };
  }

  function block(prefix, statements) {
    take('op', '{');
    while (!is('op', '}')) {
      if (is('word', 'match')) {
        at++;
        const path = [...prefix, ...segments(take('path'))];
        if (path.slice(0, -1).some((s) => s.rest)) fail('a {name=**} segment only at the end of a path');
        block(path, statements);
      } else if (is('word', 'allow')) {
        at++;
        const methods = [];
        for (;;) {
          const name = take('word');
          if (!METHODS[name]) throw new Error(`storage rules, line ${tokens[at - 1].line}: unknown method "${name}"`);
          methods.push(...METHODS[name]);
          if (!is('op', ',')) break;
          at++;
        }
        let condition = () => true;
        if (is('op', ':')) {
          at++;
          take('word', 'if');
          condition = expression();
        }
        take('op', ';');
        statements.push({ path: prefix, methods, condition });
      } else fail('"match", "allow" or "}"');
    }
    take('op', '}');
  }

  return function rules() {
    take('word', 'rules_version');
    take('op', '=');
    if (take('string') !== '2') throw new Error('storage rules: only rules_version 2 is understood');
    take('op', ';');
    take('word', 'service');
    take('word', 'firebase.storage');
    take('op', '{');
    take('word', 'match');
    const service = segments(take('path'));
    if (service.length !== 3 || service[0].literal !== 'b' || !service[1].name || service[2].literal !== 'o') {
      fail('match /b/{bucket}/o');
    }
    const statements = [];
    block([], statements);
    take('op', '}');
    if (at !== tokens.length) fail('the end');
    return { bucketVar: service[1].name, statements };
  };
}

// The variables a statement's path binds for an object path, or null when it does not match.
function bind(pattern, parts) {
  const vars = {};
  for (let i = 0; i < pattern.length; i++) {
    const segment = pattern[i];
    if (segment.rest) {
      vars[segment.name] = parts.slice(i).join('/');
      return vars;
    }
    if (i >= parts.length) return null;
    if (segment.literal !== undefined) {
      if (segment.literal !== parts[i]) return null;
    } else vars[segment.name] = parts[i];
  }
  return parts.length === pattern.length ? vars : null;
}

/** Compiles rules text; throws on anything outside the understood part of the language. */
export function compileStorageRules(text) {
  const { bucketVar, statements } = parser(tokenize(text))();
  /**
   * Whether `method` (get, list, create, update, delete) on `path` (an object path, or for
   * list the folder listed) is allowed for `uid` (null: signed out).
   */
  return function allows({ method, path, uid, bucket }) {
    const parts = path.split('/').filter(Boolean);
    for (const statement of statements) {
      if (!statement.methods.includes(method)) continue;
      const vars = bind(statement.path, parts);
      if (!vars) continue;
      try {
        if (statement.condition({ auth: uid ? { uid } : null, vars: { ...vars, [bucketVar]: bucket } }) === true) return true;
      } catch {
        // an error in a condition denies, as in Firebase
      }
    }
    return false;
  };
}

export function loadStorageRules(file) {
  try {
    return compileStorageRules(readFileSync(file, 'utf8'));
  } catch (error) {
    throw new Error(`${file}: ${error.message}`);
  }
}
