// Which of a provider's model ids the card offers, and which one a new
// connection starts with.

// Providers list embedding, speech, image and search models beside the chat
// ones; none of them can answer a chat prompt, so none may become a role.
const notChat = [
  'embed',
  'tts',
  'image',
  'audio',
  'whisper',
  'dall-e',
  'moderation',
  'veo',
  'imagen',
  'transcribe',
  'realtime',
  'search',
  'computer-use',
  'robotics',
];

/** The chat models of a list, in the list's order. */
export function chatModels(ids: string[]): string[] {
  return ids.filter((id) => {
    const low = id.toLowerCase();
    return !notChat.some((word) => low.includes(word));
  });
}

// gemini-2.5-flash, not gemini-2.5-flash-lite or gemini-2.5-pro: the plain
// flash models are the ones a free key may call.
const geminiFlash = /^gemini-(\d+(?:\.\d+)?)-flash$/;

/** The model a new connection is tested with and, when first, given both roles. */
export function defaultModel(presetId: string, ids: string[]): string | null {
  if (presetId === 'gemini') {
    const flash = ids
      .map((id, at) => ({ id, at, version: geminiFlash.exec(id)?.[1] }))
      .filter((m): m is { id: string; at: number; version: string } => m.version !== undefined)
      .sort((a, b) => Number(b.version) - Number(a.version) || a.at - b.at);
    if (flash.length > 0) return flash[0].id;
  }
  return ids.length > 0 ? ids[0] : null;
}
