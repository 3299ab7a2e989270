/** The "Your phone" section of the main page. */
export function PhoneSection() {
  return (
    <section class="card">
      <h2>Your phone</h2>
    </section>
  );
}
