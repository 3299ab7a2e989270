/** The "Your data" section of the main page. */
export function DataSection() {
  return (
    <section class="card">
      <h2>Your data</h2>
    </section>
  );
}
