// The AI card: presets, adding and testing a connection, roles, spending.
import assert from 'node:assert/strict';
import { calls } from './harness.mjs';
import { openCard, argsOf, hold, release, calledTimes } from './card.mjs';

const presets = [
  { id: 'gemini', label: 'Google Gemini (free key)', wire: 'openai', baseUrl: 'https://generativelanguage.googleapis.com/v1beta/openai', needsKey: true, local: false, keyUrl: 'https://aistudio.google.com/app/apikey' },
  { id: 'openai', label: 'OpenAI', wire: 'openai', baseUrl: 'https://api.openai.com/v1', needsKey: true, local: false, keyUrl: 'https://platform.openai.com/api-keys' },
  { id: 'anthropic', label: 'Anthropic (Claude)', wire: 'anthropic', baseUrl: 'https://api.anthropic.com/v1', needsKey: true, local: false, keyUrl: 'https://console.anthropic.com/settings/keys' },
  { id: 'openrouter', label: 'OpenRouter', wire: 'openai', baseUrl: 'https://openrouter.ai/api/v1', needsKey: true, local: false, keyUrl: 'https://openrouter.ai/keys' },
  { id: 'ollama', label: 'Ollama (on this computer)', wire: 'openai', baseUrl: 'http://127.0.0.1:11434/v1', needsKey: false, local: true, keyUrl: null },
  { id: 'lmstudio', label: 'LM Studio (on this computer)', wire: 'openai', baseUrl: 'http://127.0.0.1:1234/v1', needsKey: false, local: true, keyUrl: null },
  { id: 'custom', label: 'Other (OpenAI-compatible)', wire: 'openai', baseUrl: '', needsKey: false, local: false, keyUrl: null },
];

const month = { knownUsd: 0, calls: 0, unknownPriceCalls: 0, inTokens: 0, outTokens: 0 };
const settings = (fast = null, strong = null, spend = { month, capUsd: null }) => ({ value: { fast, strong, spend } });
const row = (id, name, preset, kind = 'ai') => ({
  id, kind, name, configJson: JSON.stringify({ baseUrl: '', preset }), secretRef: null, createdAt: '2026-12-01T10:00:00Z',
});
const testAnswer = { response: { text: ' ready\n', model: 'gemini-2.5-flash', inTokens: 9, outTokens: 1, reportedCostUsd: null }, costUsd: 0.004, ms: 1234 };

// A removal whose row went while its key stayed in a keychain that had not answered.
const KEY_LEFT = "The connection is removed, but the keychain did not remove its secret, which stays there as com.ostrelvane.tamsolix / connection-9. Delete everything removes it. (Your computer's keychain has not answered yet.)";

const openAi = (extra = {}, options) => openCard('AI', {
  ai_presets: { value: presets },
  list_connections: { value: [] },
  ai_settings: settings(),
  ...extra,
}, options);

export const cases = {
  async 'no connection: one button per preset, Gemini offered as the free start, no roles'() {
    const { page, card } = await openAi();
    await card.getByRole('button', { name: 'Set up a free Gemini key' }).waitFor();
    const buttons = await card.locator('.row button').allInnerTexts();
    assert.deepEqual(buttons, [
      'Set up a free Gemini key', 'Add OpenAI', 'Add Anthropic (Claude)', 'Add OpenRouter',
      'Add Ollama (on this computer)', 'Add LM Studio (on this computer)', 'Add Other (OpenAI-compatible)',
    ]);
    assert.equal(await card.locator('p.meta').first().innerText(),
      'Tamsolix uses the AI you choose, on your own account. A free Google Gemini key is enough to start; a model on this computer (Ollama, LM Studio) costs nothing at all.');
    assert.equal(await card.getByText('Which model does what').count(), 0);
    assert.equal(await card.locator('ul.list').count(), 0);
    assert.deepEqual(await argsOf(page, 'ai_presets'), [{}]);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'first Gemini connection: key page link, arguments, default model, both roles, connected line'() {
    const { page, card } = await openAi({
      ai_add_connection: { value: 7 },
      ai_models: { value: ['gemini-1.5-flash', 'gemini-2.0-flash', 'gemini-2.5-flash-lite', 'gemini-2.5-pro', 'gemini-2.5-flash', 'text-embedding-004'] },
      ai_test: { value: testAnswer },
      ai_set_role: { value: null },
      'shell:opener.open_url': { value: null },
    });
    await card.getByRole('button', { name: 'Set up a free Gemini key' }).click();
    assert.equal(await card.locator('h3').first().innerText(), 'Google Gemini (free key)');
    assert.deepEqual(await card.locator('ol.steps li').allInnerTexts(), [
      'Open Google AI Studio and sign in with any Google account.',
      'Press Create API key. No card is needed for the free tier.',
      'Copy the key and paste it below.',
    ]);
    assert.equal(await card.locator('.row').count(), 1, 'the preset buttons hide while the form is open');
    const key = card.getByLabel('API key');
    assert.equal(await key.getAttribute('type'), 'password');
    assert.equal(await key.evaluate((el) => el === document.activeElement), true);
    await card.getByRole('link', { name: 'Google AI Studio' }).click();
    await calledTimes(page, 'shell:opener.open_url', 1);
    assert.deepEqual(await argsOf(page, 'shell:opener.open_url'), [{ url: 'https://aistudio.google.com/app/apikey' }]);
    assert.equal(new URL(page.url()).hash, '', 'the page did not navigate');
    assert.equal(await card.getByLabel('Address').count(), 0);
    const save = card.getByRole('button', { name: 'Save and test' });
    assert.equal(await save.isDisabled(), true);
    await key.fill('   ');
    assert.equal(await save.isDisabled(), true, 'a key of blanks counts as none');
    await key.fill(' AIzaKey ');

    await hold(page, 'ai_test');
    await save.click();
    const busy = card.getByRole('button', { name: 'Testing…' });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await card.getByRole('button', { name: 'Cancel' }).isDisabled(), true);
    await release(page, 'ai_test');

    await card.locator('p.ok').waitFor();
    assert.equal(await card.getByRole('status').innerText(), 'Connected. gemini-2.5-flash answered “ready” in 1.2 s, cost $0.0040.');
    assert.deepEqual(await argsOf(page, 'ai_add_connection'), [{ preset: 'gemini', name: 'Google Gemini', baseUrl: '', apiKey: ' AIzaKey ' }]);
    assert.deepEqual(await argsOf(page, 'ai_models'), [{ connectionId: 7 }]);
    assert.deepEqual(await argsOf(page, 'ai_test'), [{ connectionId: 7, model: 'gemini-2.5-flash' }]);
    assert.deepEqual(await argsOf(page, 'ai_set_role'), [
      { role: 'fast', connectionId: 7, model: 'gemini-2.5-flash' },
      { role: 'strong', connectionId: 7, model: 'gemini-2.5-flash' },
    ]);
    assert.equal((await calls(page, 'delete_connection')).length, 0);

    // Done closes the form and reads the card again.
    await page.evaluate(() => {
      window.__answers.list_connections = { value: [{ id: 7, kind: 'ai', name: 'Google Gemini', configJson: '{"baseUrl":"","preset":"gemini"}', secretRef: 'ai-7', createdAt: '' }] };
      window.__answers.ai_settings = { value: { fast: { connectionId: 7, model: 'gemini-2.5-flash' }, strong: { connectionId: 7, model: 'gemini-2.5-flash' }, spend: { month: { knownUsd: 0.004, calls: 1, unknownPriceCalls: 0, inTokens: 9, outTokens: 1 }, capUsd: null } } };
    });
    await card.getByRole('button', { name: 'Done' }).click();
    await card.getByText('Which model does what').waitFor();
    await card.getByRole('button', { name: 'Add Google Gemini (free key)' }).waitFor();
    assert.equal(await card.locator('ul.list li b').innerText(), 'Google Gemini');
    // Five of the six ids can chat.
    await card.getByText('Google Gemini (free key) · 5 models').waitFor();
    assert.equal((await calls(page, 'list_connections')).length, 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'failed adds: the shown text is the failure, and a saved connection is taken out'() {
    const table = [
      { name: 'the add is refused: nothing to take out', extra: { ai_add_connection: { error: 'this provider needs an API key' } },
        want: 'this provider needs an API key', deleted: [] },
      { name: 'only dropped models', extra: { ai_add_connection: { value: 9 }, ai_models: { value: ['text-embedding-3-small', 'whisper-1', 'GPT-Image-1'] } },
        want: 'Error: The provider answered but listed no chat models.', deleted: [{ id: 9 }] },
      { name: 'the model list fails', extra: { ai_add_connection: { value: 9 }, ai_models: { error: 'Could not reach the provider: connection refused' } },
        want: 'Could not reach the provider: connection refused', deleted: [{ id: 9 }] },
      { name: 'the test fails, and the take-out fails too', extra: { ai_add_connection: { value: 9 }, ai_models: { value: ['gpt-4o'] },
        ai_test: { error: 'The provider refused the key. Check it was copied in full. (Incorrect API key provided)' }, delete_connection: { error: 'database is locked' } },
        want: 'The provider refused the key. Check it was copied in full. (Incorrect API key provided)\ndatabase is locked', deleted: [{ id: 9 }] },
      { name: 'the test fails, and the take-out leaves the key in a keychain that has not answered',
        extra: { ai_add_connection: { value: 9 }, ai_models: { value: ['gpt-4o'] }, ai_test: { error: 'Could not reach the provider: connection refused' },
          delete_connection: { error: KEY_LEFT } },
        want: `Could not reach the provider: connection refused\n${KEY_LEFT}`, deleted: [{ id: 9 }] },
      { name: 'a role cannot be set', extra: { ai_add_connection: { value: 9 }, ai_models: { value: ['gpt-4o'] }, ai_test: { value: testAnswer },
        ai_set_role: { error: 'that AI connection no longer exists; pick one under AI' } },
        want: 'that AI connection no longer exists; pick one under AI', deleted: [{ id: 9 }] },
    ];
    for (const c of table) {
      const { page, card } = await openAi({ delete_connection: { value: null }, ...c.extra });
      await card.getByRole('button', { name: 'Add OpenAI' }).click();
      assert.equal(await card.locator('p.meta').nth(1).innerText(), 'Get a key at platform.openai.com.', c.name);
      await card.getByLabel('API key').fill('sk-test');
      await card.getByRole('button', { name: 'Save and test' }).click();
      await card.locator('p.error').waitFor();
      assert.equal(await card.locator('p.error').innerText(), c.want, c.name);
      assert.deepEqual(await argsOf(page, 'delete_connection'), c.deleted, c.name);
      // The form stays open with what was typed, ready for another try.
      assert.equal(await card.getByLabel('API key').inputValue(), 'sk-test', c.name);
      assert.equal(await card.getByRole('button', { name: 'Save and test' }).isDisabled(), false, c.name);
      assert.equal(await card.locator('p.ok').count(), 0, c.name);
      await page.close();
    }
  },

  async 'address presets: the preset address goes as empty text, a typed one as typed; keys as typed'() {
    const table = [
      { button: 'Add Ollama (on this computer)', note: 'Start Ollama first, with at least one model downloaded.', address: 'http://127.0.0.1:11434/v1',
        key: null, want: { preset: 'ollama', name: 'Ollama', baseUrl: '', apiKey: null } },
      { button: 'Add LM Studio (on this computer)', note: 'Start LM Studio first, with at least one model downloaded.', address: 'http://127.0.0.1:1234/v1',
        typed: 'http://127.0.0.1:1235/v1', key: null, want: { preset: 'lmstudio', name: 'LM Studio', baseUrl: 'http://127.0.0.1:1235/v1', apiKey: null } },
      { button: 'Add Other (OpenAI-compatible)', note: null, address: '', typed: 'http://127.0.0.1:8080/v1', key: '',
        want: { preset: 'custom', name: 'Other', baseUrl: 'http://127.0.0.1:8080/v1', apiKey: '' } },
      { button: 'Add Other (OpenAI-compatible)', note: null, address: '', typed: 'http://10.0.0.5:8000/v1', key: 'tok',
        want: { preset: 'custom', name: 'Other', baseUrl: 'http://10.0.0.5:8000/v1', apiKey: 'tok' } },
    ];
    for (const c of table) {
      const { page, card } = await openAi({
        list_connections: { value: [row(3, 'OpenAI', 'openai')] },
        ai_models: { value: ['llama3:8b'] },
        ai_add_connection: { value: 11 },
        ai_test: { value: { ...testAnswer, costUsd: null } },
      });
      await card.getByRole('button', { name: c.button }).click();
      if (c.note) assert.equal(await card.locator('p.meta').nth(1).innerText(), c.note);
      const address = card.getByLabel('Address');
      assert.equal(await address.inputValue(), c.address, c.button);
      assert.equal(await address.getAttribute('placeholder'), 'http://127.0.0.1:8080/v1');
      if (c.typed) await address.fill(c.typed);
      if (c.key === null) assert.equal(await card.getByLabel(/API key/).count(), 0, c.button);
      else {
        assert.equal(await card.locator('label.field', { hasText: 'API key (if it needs one)' }).count(), 1);
        await card.getByLabel('API key (if it needs one)').fill(c.key);
      }
      const save = card.getByRole('button', { name: 'Save and test' });
      assert.equal(await save.isDisabled(), false, 'no key needed');
      await save.click();
      await card.locator('p.ok').waitFor();
      assert.match(await card.locator('p.ok').innerText(), /, cost unknown\.$/);
      assert.deepEqual(await argsOf(page, 'ai_add_connection'), [c.want], c.button);
      // A second connection takes no role.
      assert.deepEqual(await argsOf(page, 'ai_set_role'), [], c.button);
      await page.close();
    }
  },

  async 'cancel closes the form and reads the card again'() {
    const { page, card } = await openAi();
    await calledTimes(page, 'ai_settings', 1);
    await card.getByRole('button', { name: 'Add Anthropic (Claude)' }).click();
    await card.getByRole('button', { name: 'Cancel' }).click();
    await card.getByRole('button', { name: 'Add Anthropic (Claude)' }).waitFor();
    await calledTimes(page, 'ai_settings', 2);
    assert.equal((await calls(page, 'list_connections')).length, 2);
    assert.equal((await calls(page, 'ai_add_connection')).length, 0);
    await page.close();
  },

  async 'connections and role pickers: labels, counts, a saved model missing from the list, colons in ids'() {
    const { page, card } = await openAi({
      list_connections: { value: [row(4, 'Ollama', 'ollama'), row(2, 'Stripe', undefined, 'stripe'), row(5, 'OpenAI', 'openai'), { ...row(6, 'Old', 'x'), configJson: 'garbage' }, row(8, 'Mystery', 'mistral')] },
      ai_settings: settings({ connectionId: 4, model: 'llama3:8b' }, { connectionId: 5, model: 'gpt-old' }),
      ai_models: { value: ['llama3:8b', 'qwen2.5:7b', 'nomic-embed-text'] },
      ai_set_role: { value: null },
    });
    await card.getByText('Which model does what').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('optgroup option').length >= 8);
    assert.deepEqual(await card.locator('ul.list li .meta').allInnerTexts(), [
      'Ollama (on this computer) · 2 models', 'OpenAI · 2 models', '· 2 models', 'mistral · 2 models',
    ]);
    assert.deepEqual((await argsOf(page, 'ai_models')).map((a) => a.connectionId), [4, 5, 6, 8]);

    const fast = card.getByLabel('Quick work (sorting, labelling)');
    const strong = card.getByLabel('Writing (drafts you will read)');
    assert.equal(await fast.inputValue(), '4:llama3:8b');
    assert.equal(await strong.inputValue(), '5:gpt-old');
    // The saved model no longer listed stays as an entry of its own, first.
    assert.equal(await strong.locator('option').first().innerText(), 'gpt-old');
    assert.deepEqual(await strong.locator('optgroup').evaluateAll((gs) => gs.map((g) => g.label)), ['Ollama', 'OpenAI', 'Old', 'Mystery']);
    assert.equal(await fast.locator('option').count(), 8, 'no extra entry when the model is listed');

    await strong.selectOption('4:llama3:8b');
    await calledTimes(page, 'ai_set_role', 1);
    assert.deepEqual(await argsOf(page, 'ai_set_role'), [{ role: 'strong', connectionId: 4, model: 'llama3:8b' }]);
    await calledTimes(page, 'ai_settings', 2);
    // A model list known once is not asked for again at the reload.
    assert.equal((await calls(page, 'ai_models')).length, 4);

    await page.evaluate(() => (window.__answers.ai_set_role = { error: 'that AI connection no longer exists; pick one under AI' }));
    await fast.selectOption('5:qwen2.5:7b');
    const pickerError = card.locator('.field', { hasText: 'Quick work (sorting, labelling)' }).locator('p.error');
    await pickerError.waitFor();
    assert.equal(await pickerError.innerText(), 'that AI connection no longer exists; pick one under AI');
    assert.equal(await card.locator('p.error').count(), 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'remove: a failure shows its answer and the list is read again, which keeps or drops the row as the core left it'() {
    const table = [
      { name: 'the key stays in the keychain: the row is gone', answer: KEY_LEFT, after: [row(5, 'OpenAI', 'openai')] },
      { name: 'the data file is busy: the row stays', answer: 'The data file is busy, try again.',
        after: [row(4, 'Ollama', 'ollama'), row(5, 'OpenAI', 'openai')] },
    ];
    for (const c of table) {
      const { page, card } = await openAi({
        list_connections: { value: [row(4, 'Ollama', 'ollama'), row(5, 'OpenAI', 'openai')] },
        ai_models: { value: ['llama3:8b'] },
        delete_connection: { error: c.answer },
      });
      await card.getByRole('button', { name: 'Remove Ollama' }).waitFor();
      await page.evaluate((after) => (window.__answers.list_connections = { value: after }), c.after);
      await card.getByRole('button', { name: 'Remove Ollama' }).click();
      await calledTimes(page, 'list_connections', 2);
      await calledTimes(page, 'ai_settings', 2);
      await card.locator('> p.error').waitFor();
      assert.equal(await card.locator('> p.error').innerText(), c.answer, c.name);
      assert.deepEqual(await card.locator('ul.list li b').allInnerTexts(), c.after.map((r) => r.name), c.name);
      await page.close();
    }
  },

  async 'remove: no confirmation, reload; both pickers then offer Choose a model'() {
    const { page, card } = await openAi({
      list_connections: { value: [row(4, 'Ollama', 'ollama'), row(5, 'OpenAI', 'openai')] },
      ai_settings: settings({ connectionId: 4, model: 'llama3:8b' }, { connectionId: 4, model: 'llama3:8b' }),
      ai_models: { value: ['llama3:8b'] },
    });
    await card.getByText('Which model does what').waitFor();
    await page.evaluate(() => {
      window.__answers.delete_connection = { value: null };
      window.__answers.list_connections.value = window.__answers.list_connections.value.slice(1);
      window.__answers.ai_settings.value = { ...window.__answers.ai_settings.value, fast: null, strong: null };
    });
    await card.getByRole('button', { name: 'Remove Ollama' }).click();
    await calledTimes(page, 'list_connections', 2);
    await card.locator('ul.list li').filter({ hasText: 'Ollama' }).waitFor({ state: 'detached' });
    assert.deepEqual(await argsOf(page, 'delete_connection'), [{ id: 4 }]);
    assert.equal(await card.locator('> p.error').count(), 0);
    for (const label of ['Quick work (sorting, labelling)', 'Writing (drafts you will read)']) {
      const picker = card.getByLabel(label);
      assert.equal(await picker.inputValue(), '');
      assert.equal(await picker.locator('option').first().innerText(), 'Choose a model…');
    }
    // Neither role has a choice: nothing to test.
    assert.equal(await card.getByRole('button', { name: 'Test connection' }).count(), 0);
    await page.close();
  },

  async 'test connection: the writing model, busy text, result and a reload; failure text unchanged'() {
    const { page, card } = await openAi({
      list_connections: { value: [row(4, 'Ollama', 'ollama'), row(5, 'OpenAI', 'openai')] },
      ai_settings: settings({ connectionId: 4, model: 'llama3:8b' }, { connectionId: 5, model: 'gpt-4o' }),
      ai_models: { value: [] },
      ai_test: { value: { ...testAnswer, response: { ...testAnswer.response, model: 'gpt-4o-2024-08-06', text: 'Ready.' }, costUsd: 0.0123, ms: 950 } },
    });
    const button = card.getByRole('button', { name: 'Test connection' });
    await button.waitFor();
    await hold(page, 'ai_test');
    await button.click();
    const busy = card.getByRole('button', { name: 'Testing…' });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    await release(page, 'ai_test');
    await card.locator('p.ok').waitFor();
    assert.equal(await card.locator('p.ok').innerText(), 'gpt-4o-2024-08-06 answered “Ready.” in 0.9 s, cost $0.01.');
    assert.deepEqual(await argsOf(page, 'ai_test'), [{ connectionId: 5, model: 'gpt-4o' }]);
    await calledTimes(page, 'ai_settings', 2);

    await page.evaluate(() => (window.__answers.ai_test = { error: 'The provider is limiting requests right now; try again later. (429)' }));
    await card.getByRole('button', { name: 'Test connection' }).click();
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'The provider is limiting requests right now; try again later. (429)');
    assert.equal(await card.locator('p.ok').count(), 0, 'the earlier result is cleared');
    await page.close();
  },

  async 'the quick model is tested when only it is chosen'() {
    const { page, card } = await openAi({
      list_connections: { value: [row(4, 'Ollama', 'ollama')] },
      ai_settings: settings({ connectionId: 4, model: 'llama3:8b' }, null),
      ai_models: { value: ['llama3:8b'] },
      ai_test: { value: testAnswer },
    });
    await card.getByRole('button', { name: 'Test connection' }).click();
    await calledTimes(page, 'ai_test', 1);
    assert.deepEqual(await argsOf(page, 'ai_test'), [{ connectionId: 4, model: 'llama3:8b' }]);
    await page.close();
  },

  async 'spending line and the cap: what is sent, what is refused, the field kept'() {
    const spend = { month: { knownUsd: 1.5, calls: 1, unknownPriceCalls: 1, inTokens: 1200, outTokens: 300 }, capUsd: 20 };
    const { page, card } = await openAi({
      list_connections: { value: [row(4, 'Ollama', 'ollama')] },
      ai_settings: settings({ connectionId: 4, model: 'llama3:8b' }, null, spend),
      ai_models: { value: [] },
      ai_set_cap: { value: null },
    });
    await card.getByText('Spending this month').waitFor();
    const line = card.locator('h3:has-text("Spending this month") + p.meta');
    assert.equal(await line.innerText(),
      '$1.50 across 1 AI calls (1,500 tokens) · cap $20.00. 1 call used a model whose price Tamsolix does not know, so it is not in this total.');
    assert.equal(await card.locator('p.hint').innerText(), 'At the cap, jobs pause until the 1st or until you raise it. Models on this computer are never capped.');
    const field = card.getByLabel('Monthly cap ($)');
    assert.equal(await field.inputValue(), '20');
    assert.equal(await field.getAttribute('placeholder'), 'no cap');
    assert.equal(await field.getAttribute('inputmode'), 'decimal');

    const table = [
      { typed: 'abc', sent: undefined, message: 'Enter an amount in dollars, or leave it empty for no cap.' },
      { typed: '-5', sent: undefined, message: 'Enter an amount in dollars, or leave it empty for no cap.' },
      { typed: '  ', sent: { capUsd: null }, message: null },
      { typed: '0', sent: { capUsd: 0 }, message: null },
      { typed: '12.5', sent: { capUsd: 12.5 }, message: null },
    ];
    for (const c of table) {
      const before = (await calls(page, 'ai_set_cap')).length;
      const reloads = (await calls(page, 'ai_settings')).length;
      await field.fill(c.typed);
      await card.getByRole('button', { name: 'Save cap' }).click();
      if (c.sent) {
        await calledTimes(page, 'ai_set_cap', before + 1);
        assert.deepEqual((await argsOf(page, 'ai_set_cap')).at(-1), c.sent, c.typed);
        await calledTimes(page, 'ai_settings', reloads + 1);
        assert.equal(await card.locator('p.error').count(), 0, c.typed);
        // A reload does not refill the field from the settings.
        assert.equal(await field.inputValue(), c.typed);
      } else {
        await card.locator('p.error').waitFor();
        assert.equal(await card.locator('p.error').innerText(), c.message);
        assert.equal((await calls(page, 'ai_set_cap')).length, before, `${c.typed} sends nothing`);
      }
    }
    await page.evaluate(() => (window.__answers.ai_set_cap = { error: 'the cap must be a positive amount' }));
    await field.fill('7');
    await card.getByRole('button', { name: 'Save cap' }).click();
    await card.getByText('the cap must be a positive amount').waitFor();
    await page.close();
  },

  async 'reload failures: the card error line; a failed preset list shows no buttons; a failed model list counts 0'() {
    const { page, card } = await openAi({ ai_presets: { error: 'boom' }, list_connections: { error: 'database is locked' } });
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'database is locked');
    assert.equal(await card.locator('.row').count(), 0);
    assert.equal((await calls(page, 'ai_settings')).length, 0, 'the reload ends at the first failure');
    await page.close();

    const second = await openAi({
      list_connections: { value: [row(4, 'Ollama', 'ollama')] },
      ai_settings: { error: 'no such table: settings' },
      ai_models: { error: 'Could not reach the provider: connection refused' },
    });
    await second.card.locator('p.error').waitFor();
    assert.equal(await second.card.locator('p.error').innerText(), 'no such table: settings');
    assert.equal(await second.card.getByText('Which model does what').count(), 0);
    assert.equal((await calls(second.page, 'ai_models')).length, 0, 'models are asked only after both reads');
    await second.page.evaluate(() => (window.__answers.ai_settings = { value: { fast: null, strong: null, spend: { month: { knownUsd: 0, calls: 0, unknownPriceCalls: 0, inTokens: 0, outTokens: 0 }, capUsd: null } } }));
    await second.card.getByRole('button', { name: 'Add OpenAI' }).click();
    await second.card.getByRole('button', { name: 'Cancel' }).click();
    await second.card.getByText('Which model does what').waitFor();
    assert.equal(await second.card.locator('p.error').count(), 0, 'a good reload clears the error');
    await second.card.getByText('Ollama (on this computer) · 0 models').waitFor();
    await second.page.close();
  },
};
