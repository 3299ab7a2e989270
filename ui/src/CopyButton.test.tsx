import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CopyButton } from './CopyButton';

let root: HTMLElement;
let written: string[];

beforeEach(() => {
  vi.useFakeTimers();
  written = [];
  root = document.createElement('div');
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

function useClipboard(refuse: boolean) {
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (text: string) => {
        if (refuse) return Promise.reject(new Error('denied'));
        written.push(text);
        return Promise.resolve();
      },
    },
  });
}

async function click(button: HTMLButtonElement) {
  await act(async () => {
    button.click();
  });
}

describe('CopyButton', () => {
  it('copies, reads "Copied" for 1.5 s, then its label again', async () => {
    useClipboard(false);
    act(() => render(<CopyButton text="secret-key" label="Copy key" />, root));
    const button = root.querySelector('button')!;
    expect(button.textContent).toBe('Copy key');
    await click(button);
    expect(written).toEqual(['secret-key']);
    expect(button.textContent).toBe('Copied');
    await act(async () => {
      vi.advanceTimersByTime(1400);
    });
    expect(button.textContent).toBe('Copied');
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    expect(button.textContent).toBe('Copy key');
  });

  it('keeps its label when the clipboard refuses', async () => {
    useClipboard(true);
    act(() => render(<CopyButton text="x" label="Copy" />, root));
    const button = root.querySelector('button')!;
    await click(button);
    expect(button.textContent).toBe('Copy');
  });
});
