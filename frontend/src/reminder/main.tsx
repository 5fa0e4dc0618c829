import { renderIntoRoot } from "../shared/page";
import "./reminder.css";
import { ReminderPanelApp } from "./ReminderPanelApp";

renderIntoRoot(<ReminderPanelApp />, "Reminder window root element was not found");
