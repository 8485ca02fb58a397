// The local stack and the app started against it, as most stack files begin.
import { start } from '../../../scripts/stack/stack.mjs';
import { EXE, startApp } from './app.mjs';

/**
 * Starts the stack, then the app (options as for startApp). The test home's default browser
 * becomes the stack's test browser, and the app the handler of tesmors:// links there.
 * Resolves {stack, app}; a failed app start stops the stack again.
 */
export async function startAppOnStack(options = {}) {
  const stack = await start();
  let app;
  try {
    app = await startApp(options);
  } catch (error) {
    await stack.stop();
    throw error;
  }
  stack.browser.register(app.env, { appExe: EXE });
  return { stack, app };
}
