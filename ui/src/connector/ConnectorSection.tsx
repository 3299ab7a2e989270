/** The "Claude connector" section of the main page. */
export function ConnectorSection() {
  return (
    <section class="card">
      <h2>Claude connector</h2>
    </section>
  );
}
