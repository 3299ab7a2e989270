/** The "AI" section of the main page. */
export function AiSection() {
  return (
    <section class="card">
      <h2>AI</h2>
    </section>
  );
}
