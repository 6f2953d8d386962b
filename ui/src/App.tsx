// The root of the interface. The gate, the tour and the views mount here as
// they are built; until then the page shows only the dark surface.
export default function App() {
  return null;
}
