import { render } from 'preact';
import { App } from './App';
import { watchOwner } from './lib/aim';
import './style.css';

watchOwner();
render(<App />, document.getElementById('root')!);
