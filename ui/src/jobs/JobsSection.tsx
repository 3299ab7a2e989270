/** The "Jobs" section of the main page. */
export function JobsSection() {
  return (
    <section class="card">
      <h2>Jobs</h2>
    </section>
  );
}
